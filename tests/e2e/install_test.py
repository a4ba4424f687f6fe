"""`cmake --install` puts the program into the prefix's bin/ and its manual page into
share/man/man1/; the installed program runs, and the page sets without a warning. The library, its
headers, its CMake package and its pkg-config file are installed too: each header compiles on its
own, and the example program builds against the prefix both ways and runs.

    install_test.py CMAKE BUILD_DIR EXAMPLES_DIR SAMPLE CXX
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

import support

CMAKE = BUILD_DIR = EXAMPLES = SAMPLE = CXX = None


def run(command, **options):
    return subprocess.run(command, capture_output=True, timeout=support.HANG_LIMIT, **options)


# A library built with the sanitizers needs them in the program that links it too.
SANITIZERS = ["-fsanitize=address,undefined"] if os.environ.get("QUARVEL_SANITIZED") else []


class Install(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.prefix = tempfile.mkdtemp(prefix="quarvel-install-")
        cls.done = run([CMAKE, "--install", BUILD_DIR, "--prefix", cls.prefix])

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.prefix)

    def setUp(self):
        self.assertEqual(self.done.returncode, 0, self.done.stderr)

    def check_example(self, program):
        scratch = tempfile.mkdtemp(prefix="quarvel-example-")
        self.addCleanup(shutil.rmtree, scratch)
        output = os.path.join(scratch, "small.pcx")
        ran = run([program, SAMPLE, output, "100"])
        self.assertEqual(ran.returncode, 0, ran.stderr)
        self.assertIn(b"wrote 100 x 70", ran.stdout)
        self.assertIn(b"the same in memory", ran.stdout)

    def test_the_example_builds_with_the_cmake_package(self):
        build = tempfile.mkdtemp(prefix="quarvel-example-build-")
        self.addCleanup(shutil.rmtree, build)
        configured = run([CMAKE, "-S", EXAMPLES, "-B", build, f"-DCMAKE_PREFIX_PATH={self.prefix}",
                          f"-DCMAKE_CXX_COMPILER={CXX}", f"-DCMAKE_CXX_FLAGS={' '.join(SANITIZERS)}"])
        self.assertEqual(configured.returncode, 0, configured.stderr)
        built = run([CMAKE, "--build", build])
        self.assertEqual(built.returncode, 0, built.stdout + built.stderr)
        self.check_example(os.path.join(build, "quarvel_example"))

    def test_the_example_builds_with_pkg_config(self):
        if shutil.which("pkg-config") is None:
            if os.environ.get("CI") == "true":
                self.fail("pkg-config is not installed, and CI is meant to have it")
            self.skipTest("pkg-config is not installed")
        libdirs = [d for d in ("lib", "lib64", "lib/x86_64-linux-gnu")
                   if os.path.exists(os.path.join(self.prefix, d, "pkgconfig", "quarvel.pc"))]
        self.assertTrue(libdirs, "no quarvel.pc in the prefix")
        environment = dict(os.environ, PKG_CONFIG_PATH=os.path.join(self.prefix, libdirs[0], "pkgconfig"))
        flags = run(["pkg-config", "--cflags", "--libs", "quarvel"], env=environment)
        self.assertEqual(flags.returncode, 0, flags.stderr)
        build = tempfile.mkdtemp(prefix="quarvel-example-pc-")
        self.addCleanup(shutil.rmtree, build)
        program = os.path.join(build, "quarvel_example")
        compiled = run([CXX, "-std=c++20", *SANITIZERS, os.path.join(EXAMPLES, "shrink.cc"), "-o", program]
                       + flags.stdout.decode().split())
        self.assertEqual(compiled.returncode, 0, compiled.stderr)
        self.check_example(program)

    def test_every_header_is_installed_and_stands_alone(self):
        """Each header of include/quarvel/ is installed and compiles on its own, showing nothing of
        the library's internals."""
        source = os.path.join(os.path.dirname(EXAMPLES), "include", "quarvel")
        installed = os.path.join(self.prefix, "include", "quarvel")
        headers = sorted(name for name in os.listdir(source) if name.endswith(".h")) + ["version.h"]
        self.assertEqual(sorted(os.listdir(installed)), sorted(headers))
        for name in headers:
            with self.subTest(header=name):
                compiled = run([CXX, "-std=c++20", *SANITIZERS, "-fsyntax-only", "-Wall", "-Wextra", "-pedantic",
                                "-Werror", "-I", os.path.join(self.prefix, "include"), "-x", "c++", "-"],
                               input=f"#include <quarvel/{name}>\n".encode())
                self.assertEqual(compiled.returncode, 0, compiled.stderr)
                with open(os.path.join(installed, name), encoding="utf-8") as f:
                    self.assertNotIn("detail::", f.read())

    def test_program_and_manual(self):
        prefix = self.prefix
        program = os.path.join(prefix, "bin", "quarvel")
        manual = os.path.join(prefix, "share", "man", "man1", "quarvel.1")
        version = subprocess.run([program, "--version"], capture_output=True, timeout=support.HANG_LIMIT)
        self.assertEqual((version.returncode, version.stdout.splitlines()[0]), (0, b"quarvel 1.0"))
        with open(manual, encoding="utf-8") as f:
            page = f.read()
        for section in ("NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS", "ENVIRONMENT", "EXAMPLES",
                        "BUGS", "AUTHORS", "LICENSE", "SEE ALSO"):
            self.assertIn(f"\n.SH {section}\n", page)
        self.assertRegex(page, r'^\.TH QUARVEL 1 "\d{4}-\d\d-\d\d" ')
        # Every option the help lists is in the page.
        shown = subprocess.run([program, "--help"], capture_output=True, timeout=support.HANG_LIMIT).stdout.decode()
        for option in sorted(set(re.findall(r"--[a-z][a-z-]*", shown))):
            self.assertIn(option.replace("-", "\\-"), page, option)
        for tool, command in (("groff", ["groff", "-man", "-ww", "-z", manual]), ("man", ["man", "-l", manual])):
            if shutil.which(tool) is None:
                if os.environ.get("CI") == "true":
                    self.fail(f"{tool} is not installed, and CI is meant to have it")
                print(f"{tool} is not installed: the page is not read through it", file=sys.stderr)
                continue
            read = subprocess.run(command, capture_output=True, timeout=support.HANG_LIMIT,
                                  env=dict(os.environ, MANWIDTH="80", MAN_KEEP_FORMATTING="0"))
            self.assertEqual((read.returncode, read.stderr), (0, b""), tool)


    def test_shell_completion(self):
        share = os.path.join(self.prefix, "share")
        bash_script = os.path.join(share, "bash-completion", "completions", "quarvel")
        zsh_script = os.path.join(share, "zsh", "vendor-completions", "_quarvel")
        help_text = subprocess.run([os.path.join(self.prefix, "bin", "quarvel"), "--help"], capture_output=True,
                                   timeout=support.HANG_LIMIT).stdout.decode()
        options = sorted(set(re.findall(r"(?:^|[ ,])(--?[a-z][a-z-]*)", help_text, re.M)))
        scratch = tempfile.mkdtemp(prefix="quarvel-completion-")
        self.addCleanup(shutil.rmtree, scratch)
        os.mkdir(os.path.join(scratch, "sub"))
        for name in ("a.pcx", "B.PNG", "c.tif", "notes.txt"):
            open(os.path.join(scratch, name), "w").close()
        # What the bash script offers for the words typed so far, the last one being completed.
        probe = ('source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _quarvel; '
                 'printf "%s\\n" "${COMPREPLY[@]}"')
        cases = [  # words, what is offered
            (["quarvel", "-"], options),
            (["quarvel", "--wi"], ["--width"]),
            (["quarvel", ""], ["B.PNG", "a.pcx", "c.tif", "sub"]),
            (["quarvel", "a.pcx", "-o", ""], ["B.PNG", "a.pcx", "c.tif", "sub"]),
            (["quarvel", "-d", ""], ["sub"]),
            (["quarvel", "--format", "t"], ["tif", "tiff"]),
            (["quarvel", "--width", ""], []),
        ]
        for words, offered in cases:
            with self.subTest(words):
                done = subprocess.run(["bash", "-c", probe, "probe", bash_script, *words], cwd=scratch,
                                      capture_output=True, timeout=support.HANG_LIMIT)
                self.assertEqual(done.stderr, b"")
                self.assertEqual(sorted(done.stdout.decode().split()), sorted(offered))
        if shutil.which("zsh") is None:
            if os.environ.get("CI") == "true":
                self.fail("zsh is not installed, and CI is meant to have it")
            self.skipTest("zsh is not installed")
        loaded = subprocess.run(["zsh", "-f", "-c", 'fpath=("$1" $fpath); autoload -Uz compinit && '
                                 'compinit -u -d "$2/.zcompdump" && autoload -Uz +X _quarvel && print loaded',
                                 "probe", os.path.dirname(zsh_script), scratch],
                                capture_output=True, timeout=support.HANG_LIMIT)
        self.assertEqual((loaded.returncode, loaded.stdout, loaded.stderr), (0, b"loaded\n", b""))
        with open(zsh_script) as f:
            script = f.read()
        for option in options:
            self.assertIn(option, script)


if __name__ == "__main__":
    CMAKE, BUILD_DIR, EXAMPLES, SAMPLE, CXX = support.arguments("CMAKE", "BUILD_DIR", "EXAMPLES_DIR",
                                                                 "SAMPLE", "CXX")
    unittest.main(argv=[__file__])
