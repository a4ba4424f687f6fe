"""Safe in every script: whatever the standard descriptors, links, devices and permissions around
it, a run never corrupts an output, replaces a link or a device, destroys its source or reports a
lost line as success.

    safety_test.py PROGRAM SAMPLE

SAMPLE is the 640x480 drawing whose ink spans columns 12..600 and rows 40..455 (a 589x416 crop).
Signals and resource limits have tests of their own (signals_test.py, limits_test.py).
"""

import os
import shutil
import signal
import stat
import subprocess
import unittest

import support

PROGRAM = SAMPLE = None

NOBODY = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
OLD = b"the old output\n"


def closing(*fds):
    """A preexec_fn that closes the given descriptors in the child before the program starts."""
    def close():
        for fd in fds:
            os.close(fd)
    return close


class Safety(support.ScratchTest):
    def setUp(self):
        super().setUp()
        os.chmod(self.dir, 0o755)  # for the cases run as nobody

    def run_program(self, *args, command=None, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                    input=None, preexec_fn=None, pass_fds=(), env=None):
        """Status, standard output and standard error (bytes; None for a stream not captured)."""
        done = subprocess.run([*(command or []), PROGRAM, *args], cwd=self.dir,
                              stdin=None if input is not None else stdin, input=input,
                              stdout=stdout, stderr=subprocess.PIPE, preexec_fn=preexec_fn,
                              pass_fds=pass_fds, env=env, timeout=support.HANG_LIMIT)
        return done.returncode, done.stdout, done.stderr.decode()

    def expected_output(self, *options):
        """The sample reduced to 100 pixels wide, as an ordinary run writes it."""
        status, _, err = self.run_program("drawing.pcx", "expected.pcx", "--width", "100", *options)
        self.assertEqual(status, 0, err)
        data = self.read("expected.pcx")
        os.remove(self.path("expected.pcx"))
        return data

    def test_closed_standard_descriptors(self):
        # No output of a batch may take the number of a closed standard stream, which would send the
        # lines into it; a line that can't be written fails the run.
        os.mkdir(self.path("src"))
        sources = []
        for i in range(24):
            sources.append(os.path.join("src", f"d{i:02}.pcx"))
            shutil.copy(SAMPLE, self.path(sources[-1]))
        batch = ["--width", "100", "--jobs", "8", "--out-dir"]
        os.mkdir(self.path("reference"))
        status, _, err = self.run_program(*batch, "reference", *sources)
        self.assertEqual(status, 0, err)
        reference = support.listing(self.path("reference"))

        cases = [  # closed descriptor, verbose, exit status
            (1, True, 1), (1, False, 0), (2, True, 0), (2, False, 0), (0, True, 0),
        ]
        for fd, verbose, want in cases:
            with self.subTest(closed=fd, verbose=verbose):
                out_dir = f"out-{fd}-{verbose}"
                os.mkdir(self.path(out_dir))
                args = batch + [out_dir] + (["-v"] if verbose else []) + sources
                done = subprocess.run([PROGRAM, *args], cwd=self.dir, preexec_fn=closing(fd),
                                      stdout=subprocess.DEVNULL if fd != 1 else None,
                                      stderr=subprocess.PIPE if fd != 2 else None,
                                      timeout=support.HANG_LIMIT)
                self.assertEqual(support.listing(self.path(out_dir)), reference)
                self.assertEqual(done.returncode, want, done.stderr)
                if fd == 1 and verbose:
                    self.assertEqual(done.stderr,
                                     b"quarvel: error writing standard output: Bad file descriptor.\n")

    def test_write_errors_on_standard_output(self):
        full = os.open("/dev/full", os.O_WRONLY)
        self.addCleanup(os.close, full)
        no_space = "quarvel: error writing standard output: No space left on device.\n"
        cases = [  # arguments, standard output, status, standard error
            (["--version"], full, 1, no_space),
            (["--help"], None, 1, "quarvel: error writing standard output: Bad file descriptor.\n"),
            (["drawing.pcx", "out.pcx", "--width", "100", "-v"], full, 1, no_space),
            (["drawing.pcx", "out.pcx", "--width", "100"], full, 0, ""),
            (["drawing.pcx", "-", "--width", "100", "-q"], full, 1,
             "drawing.pcx: Error writing PCX file -: No space left on device.\n"),
        ]
        for args, stdout, status, err in cases:
            with self.subTest(args=args):
                got, _, got_err = self.run_program(*args, stdout=stdout,
                                                   preexec_fn=None if stdout else closing(1))
                self.assertEqual((got, got_err), (status, err))
        # A reader that went away (`| head`) ends the program as SIGPIPE would have at the write,
        # silently, unless it was started ignoring SIGPIPE: then the write's failure is reported.
        for ignored in (False, True):
            with self.subTest(reader_gone=True, sigpipe_ignored=ignored):
                read_end, write_end = os.pipe()
                os.close(read_end)
                ignore = (lambda: signal.signal(signal.SIGPIPE, signal.SIG_IGN)) if ignored else None
                got, _, got_err = self.run_program("--help", stdout=write_end, preexec_fn=ignore)
                self.assertEqual((got, got_err), (1, "quarvel: error writing standard output: Broken pipe.\n")
                                 if ignored else (-signal.SIGPIPE, ""))
                # The image itself is the output: its loss is reported like any failed write.
                got, _, got_err = self.run_program("drawing.pcx", "-", "--width", "100", "-q",
                                                   stdout=write_end, preexec_fn=ignore)
                os.close(write_end)
                self.assertEqual((got, got_err), (1, "drawing.pcx: Error writing PCX file -: Broken pipe.\n"))
        # The dialogue's questions and lines count too.
        done = subprocess.run([PROGRAM], cwd=self.dir, input=b"drawing.pcx\nout.pcx\ny\nw\n100\n",
                              stdout=full, stderr=subprocess.PIPE, timeout=support.HANG_LIMIT)
        self.assertEqual((done.returncode, done.stderr.decode()), (1, no_space))

    def test_outputs_that_are_links_devices_and_directories(self):
        # A link leads to its target, which is replaced; nothing is created through a dangling link
        # and nothing but a regular file is ever replaced. A directory is refused as a usage error.
        expected = self.expected_output()
        os.mkdir(self.path("dir"))
        os.symlink("missing.pcx", self.path("dangling.pcx"))
        os.symlink("loop-b", self.path("loop-a"))
        os.symlink("loop-a", self.path("loop-b"))
        self.write("target.pcx", OLD)
        os.symlink("target.pcx", self.path("link.pcx"))
        os.symlink("dir", self.path("dir-link"))
        cases = [  # output, error line or None, what must then be at the link's target
            ("dangling.pcx", "Error opening PCX file dangling.pcx for output: it is a symbolic link to "
             "missing.pcx, which does not exist.", ("missing.pcx", None)),
            ("loop-a", "Error opening PCX file loop-a for output: Too many levels of symbolic links.",
             None),
            ("dir", "quarvel: dir is a directory: give -d dir to write into it.", None),
            ("dir-link/", "quarvel: dir-link/ is a directory: give -d dir-link/ to write into it.", None),
            ("link.pcx", None, ("target.pcx", expected)),
            ("dir-link/out.pcx", None, (os.path.join("dir", "out.pcx"), expected)),
            ("/dev/null", None, None),
        ]
        for output, error, target in cases:
            with self.subTest(output):
                links = {name: os.readlink(self.path(name)) for name in os.listdir(self.dir)
                         if os.path.islink(self.path(name))}
                status, _, err = self.run_program("drawing.pcx", output, "--width", "100", "-q")
                if error and error.startswith("quarvel: "):  # refused before anything is read
                    self.assertEqual((status, err), (2, f"{error}\nRun with --help for more information.\n"))
                else:
                    self.assertEqual((status, err), (1, f"drawing.pcx: {error}\n") if error else (0, ""))
                self.assertEqual({name: os.readlink(self.path(name)) for name in links}, links)
                if target:
                    name, data = target
                    self.assertEqual(self.read(name) if data else os.path.lexists(self.path(name)),
                                     data or False)
        self.assertTrue(stat.S_ISCHR(os.stat("/dev/null").st_mode))

    def test_a_fifo_is_written_in_place(self):
        expected = self.expected_output()
        os.mkfifo(self.path("fifo"))
        reader = subprocess.Popen(["cat", self.path("fifo")], stdout=subprocess.PIPE)
        status, _, err = self.run_program("drawing.pcx", "fifo", "--width", "100", "-q")
        received, _ = reader.communicate(timeout=support.HANG_LIMIT)
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(received, expected)
        self.assertTrue(stat.S_ISFIFO(os.lstat(self.path("fifo")).st_mode))

    def test_standard_output_as_the_output(self):
        # "-" and a path that leads to descriptor 1 write the image through the descriptor itself,
        # never reopening, truncating or replacing what it is; every line then goes to standard
        # error, so the stream carries the image alone.
        expected = self.expected_output()
        os.symlink("/proc/self/fd/1", self.path("stdout-link"))
        progress = ("PCX size:  640x480...decoding data.\nClipping bitmap...\n"
                    "Clipping from (12,40) to (600,455)\nScaling bitmap...\n"
                    "Encoding bitmap data (dimensions 100x70) to {}.\nPCX file saved.\n")
        for output in ("-", "stdout-link"):
            with self.subTest(output=output, into="a pipe"):
                status, out, err = self.run_program("drawing.pcx", output, "--width", "100", "-v")
                self.assertEqual((status, out, err), (0, expected, progress.format(output)))
            with self.subTest(output=output, into="a log opened for appending"):
                self.write("app.log", b"earlier lines\n")
                inode = os.stat(self.path("app.log")).st_ino
                with open(self.path("app.log"), "ab") as log:
                    status, _, err = self.run_program("drawing.pcx", output, "--width", "100", "-q",
                                                      stdout=log)
                self.assertEqual((status, err), (0, ""))
                self.assertEqual(self.read("app.log"), b"earlier lines\n" + expected)
                self.assertEqual(os.stat(self.path("app.log")).st_ino, inode)
        with self.subTest("standard output closed"):
            status, _, err = self.run_program("drawing.pcx", "stdout-link", "--width", "100", "-q",
                                              preexec_fn=closing(1))
            self.assertEqual((status, err), (1, "drawing.pcx: Error opening PCX file stdout-link for "
                                                "output: Bad file descriptor.\n"))
            self.assertEqual(os.readlink(self.path("stdout-link")), "/proc/self/fd/1")
        with self.subTest("a descriptor the program was started with"):
            self.write("inherited.log", b"log: ")
            with open(self.path("inherited.log"), "ab") as log:
                status, _, err = self.run_program("drawing.pcx", f"/dev/fd/{log.fileno()}", "--width",
                                                  "100", "-q", pass_fds=(log.fileno(),))
            self.assertEqual((status, err), (0, ""))
            self.assertEqual(self.read("inherited.log"), b"log: " + expected)
        with self.subTest("a descriptor it was not started with"):
            status, _, err = self.run_program("drawing.pcx", "/dev/fd/9", "--width", "100", "-q")
            self.assertEqual((status, err), (1, "drawing.pcx: Error opening PCX file /dev/fd/9 for "
                                                "output: Bad file descriptor.\n"))

    def test_standard_input_as_the_source(self):
        expected = self.expected_output()
        with open(SAMPLE, "rb") as f:
            status, _, err = self.run_program("-", "out.pcx", "--width", "100", "-q", stdin=f)
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(self.read("out.pcx"), expected)
        status, out, err = self.run_program("-", "-", "--width", "100", "-q", input=self.read("drawing.pcx"))
        self.assertEqual((status, out, err), (0, expected, ""))
        status, _, err = self.run_program("-", "out.pcx", "--width", "100", "-q", input=b"\x0a" * 100)
        self.assertEqual((status, err), (1, "-: PCX file - is damaged: its 100 bytes can't hold a header.\n"))
        # An endless stream that begins no image is refused from its first bytes, not read first.
        with open("/dev/zero", "rb") as zeros:
            status, _, err = self.run_program("-", "out.pcx", "--width", "10", "-q", stdin=zeros)
        self.assertEqual((status, err), (1, "-: PCX file - is not a PCX image: its first byte is 0, not 10.\n"))
        # In a batch "-" names no file to write into the out-dir.
        os.mkdir(self.path("od"))
        status, _, err = self.run_program("--width", "100", "-d", "od", "-", input=b"")
        self.assertEqual(status, 2, err)

    def test_the_dialogue_takes_dash_as_a_name_and_keeps_its_own_output(self):
        expected = self.expected_output("--dialogue-boxes")
        done = support.run_piped(PROGRAM, self.dir, b"drawing.pcx\n-\ny\nw\n100\n")
        self.assertEqual(done.returncode, 0, done.stdout)
        self.assertEqual(self.read("-"), expected)
        # Its own standard output carries its questions: not the image too, by any path.
        os.symlink("/proc/self/fd/1", self.path("stdout-link"))
        with open(self.path("transcript"), "wb") as transcript:
            for output in ("stdout-link", "transcript"):
                subprocess.run([PROGRAM], cwd=self.dir, input=f"drawing.pcx\n{output}\ny\nw\n100\n".encode(),
                               stdout=transcript, stderr=subprocess.STDOUT, timeout=support.HANG_LIMIT)
        lines = self.read("transcript").decode().splitlines()
        refusals = [line for line in lines if "standard output" in line]
        self.assertEqual(refusals, [
            f"Output file {output} is this program's standard output, which carries its questions "
            "and lines; choose a file for the output." for output in ("stdout-link", "transcript")])
        self.assertNotIn("PCX file saved.", lines)

    def test_an_output_that_is_the_source_is_refused(self):
        original = self.read("drawing.pcx")
        os.symlink("drawing.pcx", self.path("soft.pcx"))
        os.link(self.path("drawing.pcx"), self.path("hard.pcx"))
        for output in ("drawing.pcx", "./drawing.pcx", "soft.pcx", "hard.pcx"):
            with self.subTest(output):
                done = support.run_piped(PROGRAM, self.dir, f"drawing.pcx\n{output}\ny\nw\n100\n".encode())
                lines = done.stdout.decode().splitlines()
                self.assertEqual(done.returncode, 1)
                # Refused before anything is decoded: no size line.
                self.assertEqual(lines[-2:], [
                    f"Output file {output} is the source file drawing.pcx itself; choose another name "
                    "for the output.", "Thank you for using Quarvel v1.0"])
                self.assertNotIn("PCX size:  640x480...decoding data.", lines)
                self.assertEqual(self.read("drawing.pcx"), original)
        # The command line refuses it before anything runs, and in a batch a link in the out-dir is
        # the file it points to.
        os.mkdir(self.path("od"))
        shutil.copy(SAMPLE, self.path("other.pcx"))
        os.symlink("y.pcx", self.path("od", "x.pcx"))
        os.symlink("../drawing.pcx", self.path("od", "z.pcx"))
        os.mkdir(self.path("a"))
        os.mkdir(self.path("b"))
        shutil.copy(SAMPLE, self.path("a", "x.pcx"))
        shutil.copy(SAMPLE, self.path("b", "y.pcx"))
        shutil.copy(SAMPLE, self.path("z.pcx"))
        cases = [
            (["drawing.pcx", "soft.pcx"], "writing soft.pcx would overwrite the source drawing.pcx."),
            (["-d", "od", "a/x.pcx", "b/y.pcx"], "a/x.pcx and b/y.pcx would both be written to od/y.pcx."),
            (["-d", "od", "drawing.pcx", "z.pcx"], "writing od/z.pcx would overwrite the source drawing.pcx."),
        ]
        for args, problem in cases:
            with self.subTest(args=args):
                before = support.listing(self.path("od"))
                status, _, err = self.run_program("--width", "100", *args)
                self.assertEqual((status, err), (2, f"quarvel: {problem}\nRun with --help for more information.\n"))
                self.assertEqual(support.listing(self.path("od")), before)
        self.assertEqual(self.read("drawing.pcx"), original)

    def test_input_failures_say_why(self):
        os.mkdir(self.path("dir.pcx"))
        os.mkfifo(self.path("fifo.pcx"))
        os.symlink("loop-b", self.path("loop-a"))
        os.symlink("loop-a", self.path("loop-b"))
        shutil.copy(SAMPLE, self.path("locked.pcx"))
        os.chmod(self.path("locked.pcx"), 0)
        cases = [  # source, why, run as nobody
            ("missing.pcx", "No such file or directory", False),
            ("dir.pcx", "Is a directory", False),
            ("fifo.pcx", "it is not a regular file", False),
            ("loop-a", "Too many levels of symbolic links", False),
            ("locked.pcx", "Permission denied", True),
        ]
        for source, why, as_nobody in cases:
            with self.subTest(source):
                status, _, err = self.run_program(source, "/tmp/never.pcx", "--width", "10",
                                                  command=NOBODY if as_nobody else None)
                self.assertEqual((status, err), (1, f"{source}: Error opening PCX file {source} for input: {why}.\n"))
                # The dialogue keeps its words.
                done = subprocess.run([*(NOBODY if as_nobody else []), PROGRAM], cwd=self.dir,
                                      input=f"{source}\n/tmp/never.pcx\ny\nw\n10\n".encode(),
                                      capture_output=True, timeout=support.HANG_LIMIT)
                self.assertIn(f"\nError opening PCX file {source} for input.\n", done.stdout.decode())
        self.assertFalse(os.path.exists("/tmp/never.pcx"))

    def test_a_replaced_output_keeps_its_owner_group_and_mode(self):
        if os.geteuid() != 0:
            self.skipTest("only a privileged process may keep another user's ownership")
        expected = self.expected_output()
        self.write("theirs.pcx", OLD)
        os.chown(self.path("theirs.pcx"), 65534, 65534)
        os.chmod(self.path("theirs.pcx"), 0o640)  # a mode the umask of a new file would not give
        status, _, err = self.run_program("drawing.pcx", "theirs.pcx", "--width", "100", "-q")
        self.assertEqual((status, err), (0, ""))
        info = os.stat(self.path("theirs.pcx"))
        self.assertEqual((info.st_uid, info.st_gid, stat.S_IMODE(info.st_mode)), (65534, 65534, 0o640))
        self.assertEqual(self.read("theirs.pcx"), expected)
        # A user who may not give files away keeps the group of a file they may write through it,
        # and replaces their own as before.
        os.mkdir(self.path("shared"))
        os.chmod(self.path("shared"), 0o777)
        shutil.copy(SAMPLE, self.path("shared", "in.pcx"))
        for name, owner, mode in (("group.pcx", (0, 100), 0o664), ("own.pcx", (65534, 65534), 0o600)):
            with self.subTest(name):
                self.write(os.path.join("shared", name), OLD)
                os.chown(self.path("shared", name), *owner)
                os.chmod(self.path("shared", name), mode)
                status, _, err = self.run_program("shared/in.pcx", f"shared/{name}", "--width", "100",
                                                  "-q", command=NOBODY[:-1] + ["--groups=100"])
                self.assertEqual((status, err), (0, ""))
                info = os.stat(self.path("shared", name))
                self.assertEqual((info.st_uid, info.st_gid, stat.S_IMODE(info.st_mode)),
                                 (65534, owner[1], mode))
                self.assertEqual(self.read("shared", name), expected)

    def test_the_output_reaches_the_disk_before_its_name(self):
        strace = shutil.which("strace")
        if strace is None:
            support.skip_script("strace is not installed")
        # A new file is put in place by a rename that refuses to replace anything (then, where the
        # file system has no such rename, by a plain one); a file that is there, by a plain rename.
        for sync, new in ((True, True), (True, False), (False, True), (False, False)):
            with self.subTest(sync=sync, new=new):
                if new and os.path.exists(self.path("out.pcx")):
                    os.remove(self.path("out.pcx"))
                args = ["drawing.pcx", "out.pcx", "--width", "100", "-q"] + ([] if sync else ["--no-sync"])
                # The leak checker can't run under a tracer.
                status, _, err = self.run_program(
                    *args, env=dict(os.environ, ASAN_OPTIONS="detect_leaks=0"), command=[strace, "-f", "-qq", "-o", self.path("trace"),
                                    "-e", "trace=fsync,fdatasync,rename,renameat,renameat2"])
                self.assertEqual(status, 0, err)
                with open(self.path("trace")) as f:
                    calls = [line.split(None, 1)[1].split("(")[0] for line in f if "(" in line]
                renames = (["renameat2"], ["renameat2", "renameat"]) if new else (["renameat"],)
                self.assertIn(calls, [(["fsync"] + r + ["fsync"] if sync else r) for r in renames])

    def test_two_runs_writing_one_new_output_both_replace(self):
        # A single run replaces its output, one that appears while it works too: of two runs
        # started at once on a name that is free, both succeed, and the file is one whole output.
        expected = self.expected_output()
        args = ["drawing.pcx", "out.pcx", "--width", "100", "-q", "--no-sync"]
        for round_ in range(100):
            if os.path.exists(self.path("out.pcx")):
                os.remove(self.path("out.pcx"))
            runs = [subprocess.Popen([PROGRAM, *args], cwd=self.dir, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE) for _ in range(2)]
            for run in runs:
                _, err = run.communicate(timeout=support.HANG_LIMIT)
                self.assertEqual(run.returncode, 0, f"round {round_}: {err.decode()}")
            self.assertEqual(self.read("out.pcx"), expected, f"round {round_}")
            self.assertEqual(support.temporaries(self.dir), [], f"round {round_}")

    def test_an_output_path_near_the_length_limit(self):
        # The temporary is named relative to the output's directory, so it needs no more room than
        # the output's own name.
        limit = os.pathconf(self.dir, "PC_PATH_MAX")
        parts, length = [], len(self.dir)
        while length + 1 + 200 + len("/o.pcx") < limit - 1:
            parts.append("d" * 200)
            length += 201
        last = limit - 1 - length - 1 - len("/o.pcx")
        parts.append("e" * last)
        directory = os.path.join(self.dir, *parts)
        os.makedirs(directory)
        output = os.path.join(directory, "o.pcx")
        self.assertEqual(len(output), limit - 1)
        status, _, err = self.run_program("drawing.pcx", output, "--width", "100", "-q")
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(sorted(os.listdir(directory)), ["o.pcx"])


if __name__ == "__main__":
    PROGRAM, SAMPLE = support.arguments("PROGRAM", "SAMPLE")
    Safety.sample_path = SAMPLE
    unittest.main(argv=[__file__])
