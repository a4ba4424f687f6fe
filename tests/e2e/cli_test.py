"""The command line: the dialogue's reduction asked for by arguments. Progress goes to standard output
in the dialogue's words, errors to standard error each beginning with its source's name; a usage
error touches no file and ends with status 2.

    cli_test.py PROGRAM SAMPLE

SAMPLE is the 640x480 drawing whose ink spans columns 12..600 and rows 40..455 (a 589x416 crop).
The dialogue itself, run with no arguments, is held by dialogue_test.py and pipe_test.py.
"""

import os
import shutil
import subprocess
import unittest

import support

PROGRAM = SAMPLE = None

HINT = "Run with --help for more information.\n"
P, I = support.PAPER, support.INK
DAMAGED = "bad.pcx: PCX file bad.pcx is damaged: its pixel data ends before the image is complete.\n"


def drawing(rows):
    """A PCX file of the rows ('#' ink, '.' paper) inside a one-pixel paper frame."""
    width = len(rows[0]) + 2
    pixels = [P] * width
    for row in rows:
        pixels += [P] + [I if c == "#" else P for c in row] + [P]
    pixels += [P] * width
    return support.pcx_file(width, len(rows) + 2, pixels)


# Its crop is 5x4.
SMALL = drawing(["#...#",
                 ".#.#.",
                 "..#..",
                 ".###."])
BAD = support.pcx_file(10, 10, [P] * 40)  # its pixel data ends early


def edge_drawing(length):
    """Ink only on the first and last columns of a `length` x 10 crop."""
    return drawing(["#" + "." * (length - 2) + "#"] * 10)


def transposed(data):
    """The same drawing turned on its side, read back through the strict reader."""
    p = support.read_pcx(data)
    columns = [bytes(p.index(x, y) for y in range(p.height)) for x in range(p.width)]
    return support.pcx_file(p.height, p.width, b"".join(columns))


class CommandLine(support.ScratchTest):
    def run_program(self, *args, env=None, cwd=None):
        """Status, standard output and standard error, the input closed."""
        done = subprocess.run([PROGRAM, *args], cwd=cwd or self.dir, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=support.HANG_LIMIT,
                              env=dict(os.environ, **(env or {})))
        return done.returncode, done.stdout.decode(), done.stderr.decode()

    def test_size_forms_match_the_dialogue(self):
        # The dialogue's pipeline lines, between its questions and its farewell, and its file.
        cases = [
            (["--width", "100"], "y\nw\n100\n"),
            (["--height", "35"], "y\nh\n35\n"),
            (["--size", "100x50"], "n\n100\n50\n"),
            (["--size", "100x"], "y\nw\n100\n"),
            (["--size", "x35"], "y\nh\n35\n"),
            (["--size", "589x416"], "n\n589\n416\n"),
        ]
        for args, answers in cases:
            with self.subTest(" ".join(args)):
                talk = support.run_piped(PROGRAM, self.dir, f"drawing.pcx\ndialogue.pcx\n{answers}".encode())
                self.assertEqual(talk.returncode, 0, talk.stdout)
                said = talk.stdout.decode()
                expected = said[said.index("PCX size:"):said.index("Thank you")].replace(
                    "dialogue.pcx", "out.pcx")
                status, out, err = self.run_program("drawing.pcx", "out.pcx", *args, "--dialogue-boxes", "-v")
                self.assertEqual((status, err), (0, ""))
                self.assertEqual(out, expected)
                self.assertEqual(self.run_program("drawing.pcx", "quiet.pcx", *args), (0, "", ""))
                self.assertEqual(self.read("out.pcx"), self.read("dialogue.pcx"))

    def test_exact_boxes_keep_the_far_edge(self):
        # A 589-wide crop reduced to 100 columns: the dialogue's float boxes end at column 587 and
        # miss the stroke on column 588; the exact boxes, the command line's own (also asked for by
        # --full-coverage), take it in. The rows behave the same.
        cases = [
            ("the last column", edge_drawing(589), "100x10", lambda p, i: p.index(p.width - 1, i), 10),
            ("the last row", transposed(edge_drawing(589)), "10x100",
             lambda p, i: p.index(i, p.height - 1), 10),
        ]
        for name, source, size, edge, edge_length in cases:
            with self.subTest(name):
                self.write("edge.pcx", source)
                for args, out_name in ((["--dialogue-boxes"], "default.pcx"), ([], "full.pcx"),
                                       (["--full-coverage"], "asked.pcx")):
                    status, _, err = self.run_program("--size", size, *args, "edge.pcx", out_name)
                    self.assertEqual((status, err), (0, ""))
                default = support.read_pcx(self.read("default.pcx"))
                full = support.read_pcx(self.read("full.pcx"))
                self.assertEqual(self.read("asked.pcx"), self.read("full.pcx"))
                self.assertEqual([edge(default, i) for i in range(edge_length)], [P] * edge_length)
                self.assertEqual([edge(full, i) for i in range(edge_length)], [I] * edge_length)
                # Elsewhere the two agree.
                differ = [k for k, (a, b) in enumerate(zip(default.pixels, full.pixels)) if a != b]
                self.assertEqual(len(differ), edge_length)
                self.assertEqual(default.header, full.header)

    def sources_for_a_batch(self):
        """Sources of different sizes, so that workers finish out of order, and one damaged."""
        names = []
        for k in range(6):
            names.append(f"sample{k}.pcx")
            shutil.copy(SAMPLE, self.path(names[-1]))
            names.append(f"small{k}.pcx")
            self.write(names[-1], SMALL)
        self.write("bad.pcx", BAD)
        names.insert(5, "bad.pcx")
        return names

    def test_batch_with_a_damaged_file(self):
        names = self.sources_for_a_batch()
        os.mkdir(self.path("out"))
        status, out, err = self.run_program("--size", "5x", "--out-dir", "out", "-v", *names)
        self.assertEqual(status, 1, err)
        self.assertEqual(err, DAMAGED + "12 written, 1 failed.\n")
        self.assertEqual(sorted(os.listdir(self.path("out"))), sorted(n for n in names if n != "bad.pcx"))
        self.assertEqual(self.read("out", "small0.pcx"), self.read("out", "small5.pcx"))
        self.assertEqual(support.read_pcx(self.read("out", "sample3.pcx")).width, 5)
        self.assertIn("Encoding bitmap data (dimensions 5x3) to out/sample0.pcx.\nPCX file saved.\n", out)

    def test_output_named_by_o_or_second(self):
        """-o OUTPUT names the one source's output as the second name does, wherever it stands."""
        shutil.copy(SAMPLE, self.path("drawing.pcx"))
        for name, args in (("second.pcx", ["drawing.pcx", "second.pcx"]), ("o.pcx", ["-o", "o.pcx", "drawing.pcx"]),
                           ("long.pcx", ["drawing.pcx", "--output=long.pcx"]), ("joined.pcx", ["-qojoined.pcx", "drawing.pcx"])):
            with self.subTest(name):
                status, out, err = self.run_program("--width", "9", *args)
                self.assertEqual((status, err), (0, ""))
        for name in ("o.pcx", "long.pcx", "joined.pcx"):
            self.assertEqual(self.read(name), self.read("second.pcx"), name)

    def test_outputs_that_exist(self):
        """A batch keeps an output that is there unless forced, and with --skip-existing passes over it;
        a single run replaces its output."""
        shutil.copy(SAMPLE, self.path("drawing.pcx"))
        self.write("small.pcx", SMALL)
        status, _, err = self.run_program("--width", "5", "drawing.pcx", "fresh.pcx")
        self.assertEqual((status, err), (0, ""))
        fresh = self.read("fresh.pcx")
        kept = ("drawing.pcx: Error opening PCX file out/drawing.pcx for output: it exists, and is kept "
                "(-f replaces it).\n")
        cases = [  # options, exit status, standard error, out/drawing.pcx afterwards
            ([], 1, kept, b"old"),
            (["--skip-existing"], 0, "", b"old"),
            (["-f"], 0, "", fresh),
            (["--force", "-j", "1"], 0, "", fresh),
        ]
        for options, status_wanted, err_wanted, left in cases:
            with self.subTest(" ".join(options)):
                shutil.rmtree(self.path("out"), ignore_errors=True)
                os.mkdir(self.path("out"))
                self.write(os.path.join("out", "drawing.pcx"), b"old")
                status, out, err = self.run_program("--width", "5", "-q", *options, "-d", "out", "small.pcx",
                                                    "drawing.pcx")
                self.assertEqual((status, err), (status_wanted, err_wanted))
                self.assertEqual(self.read("out", "drawing.pcx"), left)
                self.assertTrue(os.path.exists(self.path("out", "small.pcx")))
        for options in ([], ["--skip-existing"]):
            with self.subTest(["single"] + options):
                self.write("single.pcx", b"old")
                status, _, err = self.run_program("--width", "5", "-q", *options, "drawing.pcx", "-o", "single.pcx")
                self.assertEqual((status, err), (0, ""))
                self.assertEqual(self.read("single.pcx"), b"old" if options else fresh)

    def test_fit_and_shrink_only(self):
        """--fit fills a box from the side that limits it; --shrink-only leaves a drawing that the
        size would enlarge at its cropped size, so that a mixed batch goes through."""
        names = self.sources_for_a_batch()
        names.remove("bad.pcx")
        for args, same_as in ((["--fit", "100x1000"], ["--width", "100"]), (["--fit", "1000x30"], ["--height", "30"])):
            with self.subTest(" ".join(args)):
                for options, out in ((args, "fit.pcx"), (same_as, "plain.pcx")):
                    status, _, err = self.run_program(*options, "-q", "sample0.pcx", out)
                    self.assertEqual((status, err), (0, ""))
                self.assertEqual(self.read("fit.pcx"), self.read("plain.pcx"))
        os.mkdir(self.path("out"))
        status, out, err = self.run_program("--height", "48", "-d", "out", *names)
        self.assertEqual(status, 1)
        self.assertIn("smaller than requested", err)
        status, out, err = self.run_program("--height", "48", "--shrink-only", "-f", "-d", "out", *names)
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(support.read_pcx(self.read("out", "small0.pcx")).height, 4)  # its cropped height
        self.assertEqual(support.read_pcx(self.read("out", "sample0.pcx")).height, 48)

    def run_with_terminal_errors(self, *args, delay="0"):
        """Status, standard output, and what standard error, a terminal, was sent."""
        master, slave = os.openpty()
        try:
            done = subprocess.run([PROGRAM, *args], cwd=self.dir, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                  stderr=slave, timeout=support.HANG_LIMIT,
                                  env=dict(os.environ, QUARVEL_PROGRESS_DELAY_MS=delay))
            os.close(slave)
            slave = None
            sent = b""
            while True:
                try:
                    chunk = os.read(master, 65536)
                except OSError:  # the terminal's other end is closed
                    break
                if not chunk:
                    break
                sent += chunk
        finally:
            os.close(master)
            if slave is not None:
                os.close(slave)
        return done.returncode, done.stdout.decode(), sent.decode()

    @staticmethod
    def screen(sent):
        """The lines a terminal shows for `sent`, a carriage return going back over the line, and
        what is left on the last line."""
        lines, line, column = [], [], 0
        for c in sent.replace("\r\n", "\n"):
            if c == "\n":
                lines.append("".join(line).rstrip())
                line, column = [], 0
            elif c == "\r":
                column = 0
            else:
                line[column:column + 1] = [c]
                column += 1
        return lines, "".join(line).strip()

    def test_progress_line_on_a_terminal(self):
        """On a terminal a batch's progress is one line rewritten in place, cleared before each
        error and at the end; never with -q or where standard error is not a terminal."""
        names = self.sources_for_a_batch()
        os.mkdir(self.path("out"))
        status, out, sent = self.run_with_terminal_errors("--width", "4", "-j", "2", "-d", "out", *names)
        self.assertEqual((status, out), (1, ""))
        self.assertRegex(sent, r"quarvel: 13 of 13 done, 1 failed, \d+:\d\d taken, about 0:00 left")
        self.assertIn("\r", sent.replace("\r\n", "\n"))
        lines, last = self.screen(sent)
        self.assertEqual((lines, last), (DAMAGED.splitlines() + ["12 written, 1 failed."], ""))
        for args in (["-q", "-f"], ["-f", "-v"]):
            with self.subTest(" ".join(args)):
                status, out, sent = self.run_with_terminal_errors("--width", "4", *args, "-d", "out", *names)
                self.assertEqual(status, 1)
                drawn = sent.replace("\r\n", "\n")  # the terminal ends each line so
                self.assertEqual(("quarvel: " in drawn, "\r" in drawn), ("-q" not in args, "-q" not in args))
                self.assertEqual(self.screen(sent)[1], "")
        status, _, err = self.run_program("--width", "4", "-f", "-d", "out", *names, env={"QUARVEL_PROGRESS_DELAY_MS": "0"})
        self.assertEqual((status, err), (1, DAMAGED + "12 written, 1 failed.\n"))
        # Only after the delay: a short run shows nothing.
        status, _, sent = self.run_with_terminal_errors("--width", "4", "sample0.pcx", "one.pcx", delay="60000")
        self.assertEqual((status, sent), (0, ""))

    def test_suffix_writes_beside_the_sources(self):
        names = self.sources_for_a_batch()
        os.mkdir(self.path("out"))
        status, out, err = self.run_program("--width", "4", "-q", "-d", "out", *names)
        status_beside, out_beside, err_beside = self.run_program("--width", "4", "-q", "--suffix", "-4", *names)
        self.assertEqual((status_beside, out_beside), (status, out))
        self.assertEqual(err_beside, err.replace("out/bad.pcx", "bad-4.pcx"))
        for name in names:
            if name != "bad.pcx":
                self.assertEqual(self.read(name.replace(".pcx", "-4.pcx")), self.read("out", name), name)

    def test_jobs_give_what_one_job_gives(self):
        names = self.sources_for_a_batch()
        results = []
        for jobs in (["--jobs", "1"], ["-j", "4"], ["--jobs=20"], []):
            target = f"out{len(results)}"
            os.mkdir(self.path(target))
            status, out, err = self.run_program("--width", "4", "-v", "-d", target, *jobs, *names)
            # -v says so where more jobs are asked for than the run has processors: the one line apart.
            out = "".join(line for line in out.splitlines(True) if not line.startswith("--jobs "))
            results.append((status, out.replace(target + "/", "DIR/"), err, support.listing(self.path(target))))
        one_job = results[0]
        self.assertEqual(one_job[0], 1)
        self.assertEqual(one_job[2].splitlines()[-1], "12 written, 1 failed.")
        self.assertEqual(len(one_job[3]), 12)
        for result in results[1:]:
            self.assertEqual(result, one_job)

    def test_errors_name_their_source(self):
        mixed = bytearray(SMALL)
        mixed[-770] = I  # the last pixel is ink, unlike the first
        self.write("mixed.pcx", bytes(mixed))
        self.write("small.pcx", SMALL)
        cases = [
            (["mixed.pcx", "out.pcx", "--width", "2"], "mixed.pcx: Unable to determine foreground/background...\n"),
            (["small.pcx", "out.pcx", "--width", "6"],
             "small.pcx: Source bitmap is smaller than requested destination bitmap (the drawing is 5 x 4).\n"),
            (["small.pcx", "out.pcx", "--width", "1"],
             "small.pcx: Output size 1x0 has no pixels: width and height must be at least 1.\n"),
            (["nosuch.pcx", "out.pcx", "--width", "2"],
             "nosuch.pcx: Error opening PCX file nosuch.pcx for input: No such file or directory.\n"),
            (["small.pcx", "nodir/out.pcx", "--width", "2"],
             "small.pcx: Error opening PCX file nodir/out.pcx for output: No such file or directory.\n"),
        ]
        for args, line in cases:
            with self.subTest(line):
                status, out, err = self.run_program(*args)
                self.assertEqual((status, err), (1, line))
                self.assertNotIn("PCX file saved.", out)
                self.assertFalse(os.path.exists(self.path("out.pcx")))

    def test_usage_errors_touch_nothing(self):
        os.mkdir(self.path("small"))
        os.mkdir(self.path("sub"))
        shutil.copy(SAMPLE, self.path("sub", "drawing.pcx"))
        self.write(os.path.join("small", "own.pcx"), SMALL)
        self.write("out.pcx", b"an earlier out.pcx\n")
        cases = [
            (["drawing.pcx", "new.pcx"], "no size given: use --width N, --height N, --size WxH or --fit WxH."),
            (["--width", "0", "drawing.pcx", "new.pcx"], '--width "0" is less than 1.'),
            (["--height", "-5", "drawing.pcx", "new.pcx"], '--height "-5" is less than 1.'),
            (["--width", "wide", "drawing.pcx", "new.pcx"], '--width "wide" is not a whole number.'),
            (["--width", "4294967296", "drawing.pcx", "new.pcx"],
             '--width "4294967296" is larger than 2147483647.'),
            (["--size", "100", "drawing.pcx", "new.pcx"], "--size 100: give the size as WxH, Wx or xH."),
            (["--size", "x", "drawing.pcx", "new.pcx"], "--size x: give the size as WxH, Wx or xH."),
            (["--size", "0x5", "drawing.pcx", "new.pcx"], '--size 0x5: the width "0" is less than 1.'),
            (["--width", "5", "--height", "5", "drawing.pcx", "new.pcx"],
             "--width and --height both give the size: give one of --width, --height, --size and --fit."),
            (["--width", "5", "--size", "5x5", "drawing.pcx", "new.pcx"],
             "--width and --size both give the size: give one of --width, --height, --size and --fit."),
            (["--width", "5", "--width", "6", "drawing.pcx", "new.pcx"], "--width is given twice: give it once."),
            (["drawing.pcx", "new.pcx", "--width"], "--width needs a value: --width N."),
            (["--width", "5", "--bogus", "drawing.pcx", "new.pcx"], "unknown option --bogus."),
            (["--wid", "5", "drawing.pcx", "new.pcx"], "unknown option --wid: did you mean --width?"),
            (["--width", "5", "--quite", "drawing.pcx", "new.pcx"], "unknown option --quite: did you mean --quiet?"),
            (["--width", "5", "-qw", "drawing.pcx", "new.pcx"], "unknown option -w in -qw."),
            (["--width", "5", "--preview=yes", "drawing.pcx", "new.pcx"], "--preview takes no value."),
            (["--width", "5"], "no source given."),
            (["--width", "5", "drawing.pcx"],
             "one file name given: give SOURCE and OUTPUT, SOURCE -o OUTPUT, or -d DIR and the sources."),
            (["--width", "5", "-o", "new.pcx", "drawing.pcx", "sub/drawing.pcx"],
             "-o names the output of one source, and 2 are given: give -d DIR to write several."),
            (["--width", "5", "-o", "small", "drawing.pcx"], "small is a directory: give -d small to write into it."),
            (["--width", "5", "drawing.pcx", "small"], "small is a directory: give -d small to write into it."),
            (["--width", "5", "-o", "new.pcx", "-d", "small", "drawing.pcx"],
             "-o and -d both say where to write: give -o FILE for one source, or -d DIR for several."),
            (["--width", "5", "--jobs", "2", "drawing.pcx", "new.pcx"], "-j/--jobs is for several sources: give -d DIR or --suffix TEXT too."),
            (["--width", "5", "-d", "small", "--jobs", "0", "drawing.pcx"], '--jobs "0" is less than 1.'),
            (["--width", "5", "-d", "nodir", "drawing.pcx"], "-d nodir: there is no such directory."),
            (["--width", "5", "-d", "out.pcx", "drawing.pcx"], "-d out.pcx is not a directory."),
            (["--width", "5", "drawing.pcx", "./drawing.pcx"],
             "writing ./drawing.pcx would overwrite the source drawing.pcx."),
            (["--width", "5", "-d", "small", "drawing.pcx", "sub/drawing.pcx"],
             "drawing.pcx and sub/drawing.pcx would both be written to small/drawing.pcx."),
            (["--width", "5", "-d", "small", "drawing.pcx", "small/own.pcx"],
             "writing small/own.pcx would overwrite the source small/own.pcx."),
            (["--width", "5", "-d", "sub/", "sub/drawing.pcx"],
             "writing sub/drawing.pcx would overwrite the source sub/drawing.pcx."),
            (["--width", "5", "-d", "small", "drawing.pcx", "sub/"],
             'the source "sub/" names no file to write into small.'),
        ]
        before = {d: support.listing(self.path(d)) for d in (".", "small", "sub")}
        for args, line in cases:
            with self.subTest(" ".join(args)):
                status, out, err = self.run_program(*args)
                self.assertEqual((status, out, err), (2, "", f"quarvel: {line}\n{HINT}"))
                self.assertEqual({d: support.listing(self.path(d)) for d in before}, before)

    def test_quiet_prints_errors_only(self):
        self.write("bad.pcx", BAD)
        os.mkdir(self.path("out"))
        cases = [
            (["drawing.pcx", "small.pcx"], 0, ""),
            (["-f", "-d", "out", "drawing.pcx", "bad.pcx"], 1, DAMAGED),
        ]
        for files, status_wanted, err_wanted in cases:
            for quiet in ("-q", "--quiet"):
                with self.subTest(f"{quiet} {' '.join(files)}"):
                    status, out, err = self.run_program(quiet, "--width", "100", *files)
                    self.assertEqual((status, out, err), (status_wanted, "", err_wanted))
        self.assertEqual(support.read_pcx(self.read("small.pcx")).width, 100)
        self.assertEqual(os.listdir(self.path("out")), ["drawing.pcx"])

    def test_preview_draws_the_result(self):
        self.write("small.pcx", SMALL)
        whole = "▀▄ ▄▀\n ▄█▄ \n"
        # 5x4 to 3 columns: boxes of columns 0, 1-2, 3-4 and of rows 0-1, 2-3.
        narrowed = "▀██\n"
        saved = ("PCX size:  7x6...decoding data.\nClipping bitmap...\nClipping from (1,1) to (5,4)\n"
                 "Scaling bitmap...\nEncoding bitmap data (dimensions 5x4) to out.pcx.\nPCX file saved.\n")
        cases = [
            ("as wide as the terminal", ["-v"], {"COLUMNS": "5", "LC_ALL": "C.UTF-8"}, saved + whole),
            ("narrower than the terminal", ["-v"], {"COLUMNS": "200", "LC_ALL": "C.UTF-8"}, saved + whole),
            ("wider than the terminal", ["-v"], {"COLUMNS": "3", "LC_ALL": "C.UTF-8"}, saved + narrowed),
            ("by default", [], {"COLUMNS": "3", "LC_ALL": "C.UTF-8"}, narrowed),
            ("quiet", ["--quiet"], {"COLUMNS": "3", "LC_ALL": "C.UTF-8"}, narrowed),
            # Outside UTF-8, ASCII; a locale the system lacks is judged by its name.
            ("in the C locale", [], {"COLUMNS": "5", "LC_ALL": "C"}, "'. .'\n .#. \n"),
            ("a UTF-8 locale not installed", [], {"COLUMNS": "5", "LC_ALL": "xx_YY.UTF-8"}, whole),
        ]
        self.assertEqual(self.run_program("--size", "5x4", "small.pcx", "plain.pcx")[0], 0)
        for name, args, env, expected in cases:
            with self.subTest(name):
                status, out, err = self.run_program("--size", "5x4", "--preview", *args, "small.pcx",
                                                    "out.pcx", env=env)
                self.assertEqual((status, out, err), (0, expected, ""))
                self.assertEqual(self.read("out.pcx"), self.read("plain.pcx"), "the preview is not in the file")

    def test_preview_without_columns_takes_80(self):
        # Standard output is a pipe, so without COLUMNS the width is 80: 100x70 is shown 80x56.
        env = dict({k: v for k, v in os.environ.items() if k != "COLUMNS"}, LC_ALL="C.UTF-8")
        done = subprocess.run([PROGRAM, "--width", "100", "--preview", "-q", "drawing.pcx", "out.pcx"],
                              cwd=self.dir, capture_output=True, timeout=support.HANG_LIMIT, env=env)
        self.assertEqual(done.returncode, 0, done.stderr)
        lines = done.stdout.decode().splitlines()
        self.assertEqual((len(lines), {len(line) for line in lines}), (28, {80}))
        self.assertTrue(set("".join(lines)) <= set(" ▀▄█"))

    def test_double_dash_ends_the_options(self):
        shutil.copy(SAMPLE, self.path("-x.pcx"))
        os.mkdir(self.path("out"))
        status, out, err = self.run_program("--width", "100", "--", "-x.pcx", "-y.pcx")
        self.assertEqual((status, err), (0, ""))
        status, out, err = self.run_program("--width", "100", "-d", "out", "--", "-x.pcx")
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(self.read("-y.pcx"), self.read("out", "-x.pcx"))

    def test_help_and_version(self):
        for flag in ("--help", "-h"):
            with self.subTest(flag):
                status, out, err = self.run_program(flag)
                self.assertEqual((status, err), (0, ""))
                self.assertTrue(out.startswith("Shrinks line drawings"), out)
                for text in ("Usage: quarvel SOURCE OUTPUT SIZE [OPTIONS]",
                             "SIZE is --width N, --height N, --size WxH or --fit WxH.",
                             "-o,--output FILE", "-d,--out-dir DIR", "-j,--jobs N", "--full-coverage", "--quiet",
                             "--preview",
                             "--version", "Exit status", "quarvel drawing.pcx small.pcx --width 100"):
                    self.assertIn(text, out)
        status, out, err = self.run_program("--version")
        self.assertEqual((status, out, err), (0, "quarvel 1.0\nCopyright (c) 2026 the Quarvel developers; released under the MIT License.\n", ""))


if __name__ == "__main__":
    PROGRAM, SAMPLE = support.arguments("PROGRAM", "SAMPLE")
    CommandLine.sample_path = SAMPLE
    unittest.main(argv=[__file__])
