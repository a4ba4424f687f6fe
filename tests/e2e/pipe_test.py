"""The dialogue answered through a pipe: nothing is echoed, a key is the next character that is not
white space, and every failure ends with one line saying why, the farewell, exit status 1 and no
file written.

    pipe_test.py PROGRAM SAMPLE

SAMPLE is the 640x480 drawing whose ink spans columns 12..600 and rows 40..455 (a 589x416 crop).
"""

import os
import shutil
import tempfile
import unittest

import support

PROGRAM = SAMPLE = None

FAREWELL = "Thank you for using Quarvel v1.0"
OLD_OUTPUT = b"an earlier out.pcx that a failed run must leave alone\n"
NAMES = "drawing.pcx\nout.pcx\n"
LONG_NAME = "a_drawing_whose_file_name_runs_well_past_forty_characters.pcx"


def fixtures():
    """Small PCX files, by name, each wrong in one way."""
    p, i = support.PAPER, support.INK
    drawing_8x6 = [p] * 48
    drawing_8x6[20] = i
    mixed = list(drawing_8x6)
    mixed[-1] = i
    return {
        "short.pcx": support.pcx_file(8, 6, drawing_8x6)[:895],  # one byte short of header + palette
        "overclaim.pcx": support.pcx_file(100, 100, [p] * 40),  # 81 bytes of pixel data
        "truncated.pcx": support.pcx_file(10, 10, [p] * 40),  # few enough to pass the first check
        "blank.pcx": support.pcx_file(8, 6, [p] * 48),
        "mixed.pcx": support.pcx_file(8, 6, mixed),
    }


class Piped(unittest.TestCase):
    def setUp(self):
        self.fresh_directory()

    def fresh_directory(self):
        self.dir = tempfile.mkdtemp(prefix="quarvel-pipe-")
        self.addCleanup(shutil.rmtree, self.dir)
        shutil.copy(SAMPLE, os.path.join(self.dir, "drawing.pcx"))

    def run_program(self, text):
        result = support.run_piped(PROGRAM, self.dir, text.encode())
        self.assertEqual(result.stderr, b"")
        return result.returncode, result.stdout.decode()

    def test_typical_run(self):
        status, out = self.run_program("drawing.pcx\nout.pcx\ny\nw\n100\n")
        self.assertEqual(out,
                         "Welcome to the Quarvel v1.0\n"
                         "Enter source PCX filename:  Enter output PCX filename:  "
                         "Do you wish to maintain the aspect ratio (Y/n)? \n"
                         "Scale by (w)idth or (H)eight? \n"
                         "Enter output width (in pixels):  \n"
                         "PCX size:  640x480...decoding data.\n"
                         "Clipping bitmap...\n"
                         "Clipping from (12,40) to (600,455)\n"
                         "Scaling bitmap...\n"
                         "Encoding bitmap data (dimensions 100x70) to out.pcx.\n"
                         "PCX file saved.\n"
                         "Thank you for using Quarvel v1.0\n")
        self.assertEqual(status, 0)

    def test_answer_forms(self):
        # Each run replaces an earlier out.pcx, and leaves nothing else behind.
        cases = [
            ("keys on their own lines", NAMES + "y\nw\n100\n", "out.pcx", 100, 70),
            ("keys run together, no final newline", NAMES + "yw100", "out.pcx", 100, 70),
            ("all on one line, capitals", "drawing.pcx out.pcx Y H 35\n", "out.pcx", 49, 35),
            ("N and both sides", NAMES + "N\n100\n50\n", "out.pcx", 100, 50),
            ("white space before keys, other keys", "  drawing.pcx\t out.pcx\n\n x \n q \n 35\n",
             "out.pcx", 49, 35),
            ("explicit size of the whole crop", NAMES + "n\n589\n416\n", "out.pcx", 589, 416),
            ("explicit width -1 is derived", NAMES + "n\n-1\n50\n", "out.pcx", 70, 50),
            ("explicit height -1 is derived", NAMES + "n\n50\n-1\n", "out.pcx", 50, 35),
            ("file names past 39 characters", f"drawing.pcx\n{LONG_NAME}\ny\nw\n100\n", LONG_NAME, 100, 70),
        ]
        for name, text, output, width, height in cases:
            with self.subTest(name):
                with open(os.path.join(self.dir, output), "wb") as f:
                    f.write(OLD_OUTPUT)
                status, out = self.run_program(text)
                self.assertEqual(status, 0, out)
                self.assertIn(f"Encoding bitmap data (dimensions {width}x{height}) to {output}.\n"
                              f"PCX file saved.\n{FAREWELL}\n", out)
                self.assertEqual(sorted(os.listdir(self.dir)), sorted({"drawing.pcx", output}))
                picture = support.read_pcx_path(os.path.join(self.dir, output))
                self.assertEqual((picture.width, picture.height), (width, height))
                os.remove(os.path.join(self.dir, output))

    def test_long_source_name(self):
        os.rename(os.path.join(self.dir, "drawing.pcx"), os.path.join(self.dir, LONG_NAME))
        status, out = self.run_program(f"{LONG_NAME}\nout.pcx\ny\nw\n100\n")
        self.assertEqual(status, 0, out)
        self.assertEqual(support.read_pcx_path(os.path.join(self.dir, "out.pcx")).width, 100)

    def test_failures(self):
        ended = "The input ended before the {} was given."
        no_pixels = "Output size {} has no pixels: width and height must be at least 1."
        too_big = "Source bitmap is smaller than requested destination bitmap."
        cases = [
            ("missing source", "nosuch.pcx\nout.pcx\ny\nw\n100\n",
             "Error opening PCX file nosuch.pcx for input."),
            ("source is a FIFO", "fifo.pcx\nout.pcx\ny\nw\n100\n", "Error opening PCX file fifo.pcx for input."),
            ("shorter than 896 bytes", "short.pcx\nout.pcx\ny\nw\n4\n",
             "PCX file short.pcx is damaged: its 895 bytes can't hold a header and a palette."),
            ("more pixels claimed than the data holds", "overclaim.pcx\nout.pcx\ny\nw\n4\n",
             "PCX file overclaim.pcx is damaged: its header claims 100x100 pixels, more than its 81 bytes "
             "of pixel data can hold."),
            ("pixel data ends early", "truncated.pcx\nout.pcx\ny\nw\n4\n",
             "PCX file truncated.pcx is damaged: its pixel data ends before the image is complete."),
            ("blank drawing", "blank.pcx\nout.pcx\ny\nw\n4\n",
             "PCX file blank.pcx holds no drawing: every pixel is the paper colour 200."),
            ("first and last pixel differ", "mixed.pcx\nout.pcx\ny\nw\n4\n",
             "Unable to determine foreground/background..."),
            ("width not a number", NAMES + "y\nw\nabc\n", 'The output width "abc" is not a whole number of pixels.'),
            ("width wider than the crop", NAMES + "y\nw\n590\n", too_big),
            ("height taller than the crop", NAMES + "n\n100\n417\n", too_big),
            ("width 1 derives height 0", NAMES + "y\nw\n1\n", no_pixels.format("1x0")),
            ("typed width 0", NAMES + "n\n0\n50\n", no_pixels.format("0x50")),
            ("typed width -2", NAMES + "n\n-2\n50\n", no_pixels.format("-2x50")),
            ("typed height -1 and width -1", NAMES + "n\n-1\n-1\n", no_pixels.format("-1x-1")),
            ("output in a missing directory", "drawing.pcx\nnodir/out.pcx\ny\nw\n100\n",
             "Error opening PCX file nodir/out.pcx for output: No such file or directory."),
            ("input ends at the source name", "", ended.format("source file name")),
            ("input ends at the output name", "drawing.pcx\n", ended.format("output file name")),
            ("input ends at the aspect key", NAMES, "The input ended before the question was answered."),
            ("input ends at the side key", NAMES + "y\n", "The input ended before the question was answered."),
            ("input ends at the width", NAMES + "y\nw\n", ended.format("output width")),
            ("input ends at the height", NAMES + "y\nh\n", ended.format("output height")),
            ("input ends at the width, N", NAMES + "n\n", ended.format("output width")),
            ("input ends at the height, N", NAMES + "n\n100\n", ended.format("output height")),
        ]
        for name, text, reason in cases:
            with self.subTest(name):
                self.fresh_directory()
                files = dict(fixtures(), **{"out.pcx": OLD_OUTPUT})
                for file_name, contents in files.items():
                    with open(os.path.join(self.dir, file_name), "wb") as f:
                        f.write(contents)
                os.mkfifo(os.path.join(self.dir, "fifo.pcx"))
                before = support.listing(self.dir)
                status, out = self.run_program(text)
                self.assertEqual(status, 1, out)
                self.assertEqual(out.splitlines()[-2:], [reason, FAREWELL])
                self.assertTrue(out.endswith("\n"))
                self.assertEqual(support.listing(self.dir), before)


if __name__ == "__main__":
    PROGRAM, SAMPLE = support.arguments("PROGRAM", "SAMPLE")
    unittest.main(argv=[__file__])
