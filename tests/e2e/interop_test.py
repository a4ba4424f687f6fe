"""Our output read by another image tool, which must see the size and the colours we meant.

    interop_test.py TOOL PROGRAM SAMPLE      TOOL: imagemagick, netpbm or pillow

SAMPLE is the 640x480 drawing (paper index 200 = white, ink index 7 = (20,30,120)) whose ink spans
columns 12..600 and rows 40..455. Exits with 77 (skipped) when the tool is not installed.
"""

import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

import support

TOOL = PROGRAM = SAMPLE = None
read_with_tool = None  # path -> (width, height, rows of RGB tuples)

CROP = (12, 40, 600, 455)  # the sample's ink: left, top, right, bottom, all included


def tool_reader(tool):
    """The reader for the tool, or exits with "skipped" when the tool is missing."""
    if tool not in support.PEERS:
        sys.exit(f"unknown tool {tool!r}: {', '.join(support.PEERS)}")
    read = support.peer_reader(tool)
    if read is None:
        support.skip_script(f"{tool} is not installed")
    return read


def sample_crop():
    """The sample's ink rectangle: its indices as rows, and the sample's palette."""
    sample = support.read_pcx_path(SAMPLE)
    left, top, right, bottom = CROP
    rows = [[sample.index(x, y) for x in range(left, right + 1)] for y in range(top, bottom + 1)]
    return rows, sample.palette


def ink_counter(rows):
    """Counts ink pixels in any rectangle of `rows` (half-open bounds) through summed areas."""
    h, w = len(rows), len(rows[0])
    sums = [[0] * (w + 1) for _ in range(h + 1)]
    for y in range(h):
        for x in range(w):
            sums[y + 1][x + 1] = (sums[y][x + 1] + sums[y + 1][x] - sums[y][x]
                                  + (rows[y][x] == support.INK))

    def count(x0, y0, x1, y1):
        x0, y0, x1, y1 = max(x0, 0), max(y0, 0), min(x1, w), min(y1, h)
        if x0 >= x1 or y0 >= y1:
            return 0
        return sums[y1][x1] - sums[y0][x1] - sums[y1][x0] + sums[y0][x0]
    return count


class Interop(unittest.TestCase):
    def assert_same_pixels(self, seen, expected, what):
        """Compares RGB rows of one size, naming the first differing pixel and how many differ."""
        wrong = [(x, y, got, want) for y, (row, want_row) in enumerate(zip(seen, expected))
                 for x, (got, want) in enumerate(zip(row, want_row)) if got != want]
        if wrong:
            x, y, got, want = wrong[0]
            self.fail(f"{what}: {len(wrong)} pixels differ, the first at ({x},{y}): {got} for {want}")

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="quarvel-interop-")
        self.addCleanup(shutil.rmtree, self.dir)
        shutil.copy(SAMPLE, os.path.join(self.dir, "drawing.pcx"))

    def reduce(self, source, answers):
        path = os.path.join(self.dir, "out.pcx")
        if os.path.exists(path):
            os.remove(path)
        done = support.run_piped(PROGRAM, self.dir, f"{source}\nout.pcx\n{answers}\n".encode())
        self.assertEqual(done.returncode, 0, done.stdout.decode(errors="replace"))
        return path

    def test_whole_crop_pixel_for_pixel(self):
        rows, palette = sample_crop()
        expected = [[tuple(palette[3 * i:3 * i + 3]) for i in row] for row in rows]
        width, height, seen = read_with_tool(self.reduce("drawing.pcx", "n\n589\n416"))
        self.assertEqual((width, height), (589, 416))
        self.assert_same_pixels(seen, expected, "the tool's reading of the whole crop")

    def test_reductions(self):
        # Where the box a pixel stands for certainly holds ink, the pixel must be ink; where even the
        # box grown by a pixel on every side holds none, it must be paper. The box bounds are only
        # trusted to a pixel, so pixels in between may be either.
        rows, _ = sample_crop()
        ink_in = ink_counter(rows)
        source_w, source_h = len(rows[0]), len(rows)
        for answers, width, height in [("y\nw\n100", 100, 70), ("y\nw\n37", 37, 26), ("n\n101\n33", 101, 33)]:
            with self.subTest(f"{width}x{height}"):
                path = self.reduce("drawing.pcx", answers)
                w, h, seen = read_with_tool(path)
                self.assertEqual((w, h), (width, height))
                self.assert_same_pixels(seen, support.read_pcx_path(path).rgb_rows(),
                                        "the tool's reading against the file's own bytes")
                known = 0
                for y in range(h):
                    y0, y1 = y * source_h // h, (y + 1) * source_h // h
                    for x in range(w):
                        x0, x1 = x * source_w // w, (x + 1) * source_w // w
                        self.assertIn(seen[y][x], (support.INK_RGB, support.PAPER_RGB))
                        if ink_in(x0 + 1, y0 + 1, x1 - 1, y1 - 1):
                            self.assertEqual(seen[y][x], support.INK_RGB, (x, y))
                            known += 1
                        elif not ink_in(x0 - 1, y0 - 1, x1 + 1, y1 + 1):
                            self.assertEqual(seen[y][x], support.PAPER_RGB, (x, y))
                            known += 1
                self.assertGreater(known, w * h // 2, "too few pixels could be judged")

    def test_sources_placed_away_from_0(self):
        # Each source's Xmin to Xmax (Ymin to Ymax) spans its rows, except where Xmin lies beyond Xmax,
        # which the tool itself would refuse; the outputs keep Xmin and Ymin where their far edge fits.
        # Each case: the header's Xmin, Ymin, Xmax, Ymax, the size of the rows in the file, and the
        # sizes reduced to, each with the Xmin and Ymin expected in the output.
        cases = [
            ("Xmin 10", (10, 0, 109, 19), (100, 20), [(98, 18, 10, 0), (9, 5, 10, 0)]),
            ("Xmin 100, 740 wide", (100, 0, 839, 29), (740, 30), [(738, 28, 100, 0), (46, 7, 100, 0)]),
            ("Ymin 7", (0, 7, 59, 46), (60, 40), [(58, 38, 0, 7), (20, 6, 0, 7)]),
            ("Xmin 50 beyond Xmax 39", (50, 0, 39, 11), (40, 12), [(38, 10, 50, 0), (13, 4, 50, 0)]),
            ("Xmin 65500 beyond Xmax 99", (65500, 0, 99, 19), (100, 20), [(98, 18, 0, 0), (9, 5, 65500, 0)]),
        ]
        palette = support.TEST_PALETTE
        for name, corners, (width, height), reductions in cases:
            def pixel(x, y):  # a one-pixel margin of paper around ink that no shift or flip maps onto itself
                inside = 1 <= x <= width - 2 and 1 <= y <= height - 2
                drawn = x == 1 or y == height - 2 or (3 * x + y * y) % 11 == 0
                return support.INK if inside and drawn else support.PAPER

            source = bytearray(support.pcx_file(width, height, [pixel(x, y) for y in range(height)
                                                                for x in range(width)]))
            source[4:12] = struct.pack("<HHHH", *corners)
            with open(os.path.join(self.dir, "placed.pcx"), "wb") as f:
                f.write(source)
            for w, h, xmin, ymin in reductions:
                with self.subTest(f"{name} to {w}x{h}"):
                    path = self.reduce("placed.pcx", f"n\n{w}\n{h}")
                    ours = support.read_pcx_path(path)
                    self.assertEqual(struct.unpack_from("<HH", ours.header, 4), (xmin, ymin), "Xmin, Ymin")
                    seen_w, seen_h, seen = read_with_tool(path)
                    self.assertEqual((seen_w, seen_h), (w, h))
                    if (w, h) == (width - 2, height - 2):  # the whole crop, pixel for pixel
                        expected = [[tuple(palette[3 * pixel(x, y):3 * pixel(x, y) + 3])
                                     for x in range(1, width - 1)] for y in range(1, height - 1)]
                    else:
                        expected = ours.rgb_rows()
                    self.assert_same_pixels(seen, expected, "the tool's reading")

    def test_padded_rows_written_by_pillow(self):
        if TOOL != "pillow":
            self.skipTest("needs Pillow to write the source")
        from PIL import Image
        width, height = 37, 23  # odd, so Pillow pads each row to 38 bytes
        paper, ink = 200, 7
        palette = support.TEST_PALETTE

        def pixel(x, y):  # a pattern that no shift, flip or transpose maps onto itself
            inside = 3 <= x <= 31 and 2 <= y <= 19
            return ink if inside and ((x * x + 3 * y) % 7 == 0 or x == 3 or y == 19 - (x % 4)) else paper

        image = Image.new("P", (width, height))
        image.putpalette(palette)
        image.putdata([pixel(x, y) for y in range(height) for x in range(width)])
        source = os.path.join(self.dir, "pillow.pcx")
        image.save(source)
        self.assertEqual(support.read_pcx_path(source).header[66:68], bytes([38, 0]),
                         "Pillow no longer pads odd rows, so this source tests nothing")

        ink_at = [(x, y) for y in range(height) for x in range(width) if pixel(x, y) == ink]
        left, right = min(x for x, _ in ink_at), max(x for x, _ in ink_at)
        top, bottom = min(y for _, y in ink_at), max(y for _, y in ink_at)
        crop_w, crop_h = right - left + 1, bottom - top + 1
        w, h, seen = read_with_tool(self.reduce("pillow.pcx", f"n\n{crop_w}\n{crop_h}"))
        self.assertEqual((w, h), (crop_w, crop_h))
        expected = [[tuple(palette[3 * pixel(x, y):3 * pixel(x, y) + 3]) for x in range(left, right + 1)]
                    for y in range(top, bottom + 1)]
        self.assert_same_pixels(seen, expected, "the tool's reading of our copy of Pillow's crop")


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit("usage: interop_test.py TOOL PROGRAM SAMPLE")
    TOOL = sys.argv[1]
    read_with_tool = tool_reader(TOOL)
    sys.argv[1:2] = []
    PROGRAM, SAMPLE = support.arguments("PROGRAM", "SAMPLE")
    unittest.main(argv=[__file__])
