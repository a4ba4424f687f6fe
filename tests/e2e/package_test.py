"""`make package` builds a Debian package of the program, its manual, its shell completion and the
library with its headers. Unpacked into a scratch root (never installed into this system), the
program runs from there and the manual reads, and the package depends on the packages of the
libraries the program is linked with and of those it loads when a format needs them.

    package_test.py CPACK BUILD_DIR LOADED_LIBRARY...
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

import support

CPACK = BUILD_DIR = None
LOADED = []  # the files of the libraries the program loads itself


def run(command, **options):
    return subprocess.run(command, capture_output=True, timeout=support.HANG_LIMIT, **options)


def owning_package(path):
    """The Debian package that holds a library, through the path the link resolves to as well."""
    for candidate in (path, os.path.realpath(path)):
        for form in (candidate, re.sub(r"^/usr/", "/", candidate), "/usr" + candidate):
            found = run(["dpkg", "-S", form])
            if found.returncode == 0:
                return found.stdout.decode().split(":")[0]
    return None


class Package(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        for tool in ("dpkg-deb", "dpkg-shlibdeps", "readelf"):
            if shutil.which(tool) is None:
                if os.environ.get("CI") == "true":
                    raise AssertionError(f"{tool} is not installed, and CI is meant to have it")
                raise unittest.SkipTest(f"{tool} is not installed")
        cls.scratch = tempfile.mkdtemp(prefix="quarvel-package-")
        made = run([CPACK, "--config", os.path.join(BUILD_DIR, "CPackConfig.cmake"), "-B", cls.scratch])
        if made.returncode != 0:
            raise AssertionError(made.stdout.decode() + made.stderr.decode())
        debs = [name for name in os.listdir(cls.scratch) if name.endswith(".deb")]
        if len(debs) != 1:
            raise AssertionError(f"not one package: {debs}")
        cls.deb = os.path.join(cls.scratch, debs[0])
        cls.root = os.path.join(cls.scratch, "root")
        unpacked = run(["dpkg-deb", "-x", cls.deb, cls.root])
        if unpacked.returncode != 0:
            raise AssertionError(unpacked.stderr.decode())

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch)

    def test_it_holds_the_program_manual_completion_library_and_headers(self):
        for path in ("usr/bin/quarvel", "usr/share/man/man1/quarvel.1", "usr/share/doc/quarvel/copyright",
                     "usr/share/bash-completion/completions/quarvel", "usr/share/zsh/vendor-completions/_quarvel",
                     "usr/include/quarvel/quarvel.h", "usr/lib/pkgconfig/quarvel.pc"):
            self.assertTrue(os.path.exists(os.path.join(self.root, path)), path)
        self.assertTrue(any(name.startswith("libquarvel") for name in os.listdir(os.path.join(self.root, "usr", "lib"))))
        fields = run(["dpkg-deb", "-f", self.deb, "Package", "Version", "Section"]).stdout.decode()
        self.assertEqual(fields, "Package: quarvel\nVersion: 1.0\nSection: graphics\n")

    def test_the_program_runs_and_the_manual_reads_from_the_unpacked_root(self):
        program = os.path.join(self.root, "usr", "bin", "quarvel")
        version = run([program, "--version"])
        self.assertEqual((version.returncode, version.stdout.splitlines()[0]), (0, b"quarvel 1.0"))
        scratch = tempfile.mkdtemp(prefix="quarvel-package-run-")
        self.addCleanup(shutil.rmtree, scratch)
        pixels = [0] * 25
        pixels[12] = 1  # ink at the centre, paper all round
        with open(os.path.join(scratch, "in.pcx"), "wb") as f:
            f.write(support.pcx_file(5, 5, pixels))
        reduced = run([program, "in.pcx", "out.pcx", "--width", "1"], cwd=scratch)
        self.assertEqual((reduced.returncode, reduced.stderr), (0, b""))
        # TIFF through the library loaded for it, both ways.
        for source, output in (("in.pcx", "out.tif"), ("out.tif", "back.pcx")):
            converted = run([program, source, output, "--width", "1"], cwd=scratch)
            self.assertEqual((converted.returncode, converted.stderr), (0, b""), output)
        if shutil.which("man") is None:
            if os.environ.get("CI") == "true":
                self.fail("man is not installed, and CI is meant to have it")
            self.skipTest("man is not installed")
        page = run(["man", "-l", os.path.join(self.root, "usr", "share", "man", "man1", "quarvel.1")],
                   env=dict(os.environ, MANWIDTH="80"))
        self.assertEqual((page.returncode, page.stderr), (0, b""))
        self.assertIn(b"QUARVEL(1)", page.stdout)

    def test_it_depends_on_the_packages_of_the_libraries_it_links_and_loads(self):
        program = os.path.join(self.root, "usr", "bin", "quarvel")
        depends = run(["dpkg-deb", "-f", self.deb, "Depends"]).stdout.decode()
        named = {re.match(r"\s*([a-z0-9.+-]+)", part).group(1) for part in depends.split(",") if part.strip()}
        # The libraries the program names itself, where ldd finds them, and their packages.
        needed = re.findall(r"\(NEEDED\)\s+Shared library: \[(.+?)\]", run(["readelf", "-d", program]).stdout.decode())
        found = dict(re.findall(r"^\s*(\S+) => (/\S+)", run(["ldd", program]).stdout.decode(), re.M))
        self.assertTrue(needed)
        linked = set()
        for library in needed:
            self.assertIn(library, found, f"ldd does not find {library}")
            package = owning_package(found[library])
            self.assertIsNotNone(package, found[library])
            linked.add(package)
        for library in LOADED:
            package = owning_package(library)
            self.assertIsNotNone(package, library)
            linked.add(package)
        self.assertEqual(named, linked, depends)


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(f"usage: {os.path.basename(sys.argv[0])} CPACK BUILD_DIR LOADED_LIBRARY...")
    CPACK, BUILD_DIR, *LOADED = (os.path.abspath(arg) for arg in sys.argv[1:])
    unittest.main(argv=[__file__])
