"""`cmake --install` puts the program into the prefix's bin/ and its manual page into
share/man/man1/; the installed program runs, and the page sets without a warning.

    install_test.py CMAKE BUILD_DIR
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import support

CMAKE = BUILD_DIR = None


class Install(unittest.TestCase):
    def test_install_into_a_prefix(self):
        prefix = tempfile.mkdtemp(prefix="quarvel-install-")
        self.addCleanup(shutil.rmtree, prefix)
        done = subprocess.run([CMAKE, "--install", BUILD_DIR, "--prefix", prefix], capture_output=True,
                              timeout=support.HANG_LIMIT)
        self.assertEqual(done.returncode, 0, done.stderr)
        program = os.path.join(prefix, "bin", "quarvel")
        manual = os.path.join(prefix, "share", "man", "man1", "quarvel.1")
        version = subprocess.run([program, "--version"], capture_output=True, timeout=support.HANG_LIMIT)
        self.assertEqual((version.returncode, version.stdout), (0, b"quarvel 1.0\n"))
        with open(manual, encoding="utf-8") as f:
            page = f.read()
        for section in ("NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS", "EXAMPLES"):
            self.assertIn(f"\n.SH {section}\n", page)
        if shutil.which("groff") is None:
            print("groff is not installed: the page's macros are not checked", file=sys.stderr)
            return
        typeset = subprocess.run(["groff", "-man", "-ww", "-z", manual], capture_output=True,
                                 timeout=support.HANG_LIMIT)
        self.assertEqual((typeset.returncode, typeset.stderr), (0, b""))


if __name__ == "__main__":
    CMAKE, BUILD_DIR = support.arguments("CMAKE", "BUILD_DIR")
    unittest.main(argv=[__file__])
