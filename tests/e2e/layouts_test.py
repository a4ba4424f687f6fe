"""Every palette layout in and out, against the PCX codecs of ImageMagick, netpbm and Pillow.

    layouts_test.py PROGRAM SAMPLE

Each peer that can writes a small drawing in each layout it knows; the program reduces it at the
crop's own size, which keeps every pixel, and must write it back in the same layout. Every peer
then reads both files, and must see our output as exactly the crop of what it sees in the source
(third colours turned to paper). Comparing each peer with itself keeps its own reading of the
colours, which for 1-bit files differs from peer to peer (see below). A peer that can't read or
write a layout at all is a limit of that peer, recorded in READ_LIMITS and WRITE_LIMITS; any other
refusal fails.
"""

import os
import shutil
import struct
import subprocess
import tempfile
import unittest

import support

PROGRAM = None
WIDTH, HEIGHT = 37, 23
PAPER, INK = (255, 255, 255), (20, 30, 120)
THIRD = [(200, 0, 0), (0, 200, 0), (0, 0, 200), (100, 100, 0)]  # extra colours, inside the crop
CROP = (3, 4, 33, 19)  # left, top, right, bottom of the ink, all included

# (peer, layout) pairs the peer cannot read at all.
READ_LIMITS = {("pillow", (1, 3)), ("pillow", (2, 1)), ("pillow", (4, 1))}
# (peer, layout) pairs the peer cannot write: the layout it writes instead is reported as skipped.
WRITE_LIMITS = {("imagemagick", (1, 1))}
# What was seen of the peers, for the record: ImageMagick 6.9.11 shows every 1-bit file, its own
# readers' and ours, with index 0 white and 1 black whatever the header's colours; Pillow shows index
# 0 black and 1 white; netpbm uses the header's colours unless they are all black. ImageMagick writes
# a black-and-white image as 24-bit colour, never as 1-bit.


def ink_at(x, y):
    return ((y == 4 and 3 <= x < 30) or (x == 3 and 4 <= y < 20) or (x - 8 == y - 6 and 0 <= x - 8 < 12)
            or (x, y) == (33, 19))


def pattern(third_colours):
    """Rows of RGB: paper, the ink strokes, and `third_colours` extra colours in row 10."""
    rows = [[INK if ink_at(x, y) else PAPER for x in range(WIDTH)] for y in range(HEIGHT)]
    for i, colour in enumerate(THIRD[:third_colours]):
        rows[10][20 + 2 * i] = colour
    return rows


def write_ppm(path, rows):
    with open(path, "wb") as f:
        f.write(b"P6 %d %d 255\n" % (len(rows[0]), len(rows)))
        f.write(bytes(c for row in rows for pixel in row for c in pixel))


def layout_of(path):
    with open(path, "rb") as f:
        head = f.read(128)
    return head[3], head[65]


# Writers: (peer, layout written, extra colours, how to write a PPM to a PCX).
def netpbm(*options):
    return lambda ppm, pcx: subprocess.run(f"{support.PPMTOPCX} {' '.join(options)} {ppm} > {pcx}",
                                           shell=True, check=True, stderr=subprocess.DEVNULL)


def pillow_mode(mode):
    def write(ppm, pcx):
        Image = support.pillow()
        with Image.open(ppm) as image:
            converted = image.convert("1", dither=Image.Dither.NONE) if mode == "1" else \
                image.convert("P", palette=Image.Palette.ADAPTIVE, colors=2)
            converted.save(pcx)
    return write


def imagemagick(*options):
    return lambda ppm, pcx: subprocess.run([support.CONVERT, ppm, *options, pcx], check=True)


WRITERS = [
    ("netpbm", (1, 1), 0, netpbm()),
    ("netpbm", (1, 2), 0, netpbm("-planes=2")),
    ("netpbm", (1, 3), 0, netpbm("-planes=3")),
    ("netpbm", (1, 4), 0, netpbm("-planes=4")),
    ("netpbm", (2, 1), 1, netpbm("-packed")),
    ("netpbm", (4, 1), 4, netpbm("-packed")),
    ("netpbm", (8, 1), 1, netpbm("-8bit")),
    ("pillow", (1, 1), 0, pillow_mode("1")),
    ("pillow", (8, 1), 0, pillow_mode("P")),
    ("imagemagick", (8, 1), 1, imagemagick("-type", "palette")),
    ("imagemagick", (1, 1), 0, imagemagick("-monochrome")),
]


def installed(peer):
    return support.peer_reader(peer) is not None


class Layouts(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="quarvel-layouts-")
        self.addCleanup(shutil.rmtree, self.dir)
        missing = [peer for peer in support.PEERS if not installed(peer)]
        if missing and os.environ.get("CI") == "true":
            self.fail(f"CI is meant to have {', '.join(missing)}")

    def reduce_at_crop_size(self, source, output):
        left, top, right, bottom = CROP
        answers = f"{source}\n{output}\nn\n{right - left + 1}\n{bottom - top + 1}\n"
        done = support.run_piped(PROGRAM, self.dir, answers.encode())
        self.assertEqual(done.returncode, 0, done.stdout.decode())
        self.assertIn(f"Clipping from ({left},{top}) to ({right},{bottom})", done.stdout.decode())

    def test_each_layout_through_each_peer(self):
        for writer, layout, third, write in WRITERS:
            name = f"{writer} {layout[0]}x{layout[1]}"
            with self.subTest(name):
                if not installed(writer):
                    self.skipTest(f"{writer} is not installed")
                ppm, source, output = (os.path.join(self.dir, f"{writer}-{layout[0]}x{layout[1]}{ext}")
                                       for ext in (".ppm", ".pcx", "-out.pcx"))
                write_ppm(ppm, pattern(third))
                write(ppm, source)
                written = layout_of(source)
                if written != layout and (writer, layout) in WRITE_LIMITS:
                    self.skipTest(f"{writer}'s limit: asked for {layout[0]}x{layout[1]}, it wrote "
                                  f"{written[0]}x{written[1]}")
                self.assertEqual(written, layout, f"{writer} wrote another layout")
                self.reduce_at_crop_size(source, output)
                self.assertEqual(layout_of(output), layout, "the output keeps the source's layout")
                for reader in support.PEERS:
                    read = support.peer_reader(reader)
                    if read is None:
                        continue
                    if (reader, layout) in READ_LIMITS:
                        with self.assertRaises(support.PeerRefused, msg=f"{reader} reads it after all"):
                            read(output)
                        continue
                    self.assert_same_view(read, source, output, reader)

    def assert_same_view(self, read, source, output, reader):
        """The reader sees our output as the crop of what it sees in the source, third colours as
        paper, and the source itself as two-coloured strokes where the pattern has them."""
        _, _, seen = read(source)
        paper = seen[0][0]
        ink = seen[CROP[1]][CROP[0]]
        self.assertNotEqual(ink, paper, f"{reader} shows no ink in the source")
        left, top, right, bottom = CROP
        expected = [[seen[y][x] if seen[y][x] == ink else paper for x in range(left, right + 1)]
                    for y in range(top, bottom + 1)]
        strokes = [[seen[y][x] == ink for x in range(left, right + 1)] for y in range(top, bottom + 1)]
        self.assertEqual(strokes, [[ink_at(x, y) for x in range(left, right + 1)] for y in range(top, bottom + 1)],
                         f"{reader} sees other strokes in the source")
        width, height, ours = read(output)
        self.assertEqual((width, height), (right - left + 1, bottom - top + 1), reader)
        self.assertEqual(ours, expected, f"{reader} sees our output differently")

    def test_24_bit_colour_is_judged_by_lightness(self):
        # netpbm's 24-bit PCX of the pattern: its strokes are the dark pixels, and the result is an
        # 8-bit two-colour PCX, white paper at index 0 and black ink at 1.
        if not installed("netpbm"):
            self.skipTest("netpbm is not installed")
        ppm, source = os.path.join(self.dir, "colour.ppm"), os.path.join(self.dir, "colour.pcx")
        write_ppm(ppm, pattern(0))
        netpbm("-24bit")(ppm, source)
        self.assertEqual(layout_of(source), (8, 3))
        output = os.path.join(self.dir, "out.pcx")
        self.reduce_at_crop_size(source, output)
        self.assertEqual(layout_of(output), (8, 1))
        width, height, seen = support.peer_reader("netpbm")(output)
        left, top, right, bottom = CROP
        self.assertEqual((width, height), (right - left + 1, bottom - top + 1))
        self.assertEqual([[pixel == (0, 0, 0) for pixel in row] for row in seen],
                         [[ink_at(x, y) for x in range(left, right + 1)] for y in range(top, bottom + 1)])
        self.assertEqual({pixel for row in seen for pixel in row}, {(0, 0, 0), (255, 255, 255)})

    def test_a_1_bit_scan_reduces_to_a_1_bit_drawing(self):
        # The sample drawing as a 1-bit scan, reduced through the dialogue, gives the same strokes as
        # the 8-bit sample does, in a 1-bit file that ImageMagick reads as two colours.
        for peer in ("netpbm", "imagemagick"):
            if not installed(peer):
                self.skipTest(f"{peer} is not installed")
        sample = os.path.join(self.dir, "drawing.pcx")
        shutil.copy(SAMPLE, sample)
        subprocess.run(f"{support.PCXTOPPM} {sample} | {support.PPMTOPCX} > {self.dir}/scan.pcx",
                       shell=True, check=True, stderr=subprocess.DEVNULL)
        self.assertEqual(layout_of(os.path.join(self.dir, "scan.pcx")), (1, 1))
        for source, output in (("drawing.pcx", "small8.pcx"), ("scan.pcx", "small1.pcx")):
            done = support.run_piped(PROGRAM, self.dir, f"{source}\n{output}\ny\nw\n100\n".encode())
            self.assertEqual(done.returncode, 0, done.stdout.decode())
        self.assertEqual(layout_of(os.path.join(self.dir, "small1.pcx")), (1, 1))
        read = support.peer_reader("imagemagick")
        _, _, eight = read(os.path.join(self.dir, "small8.pcx"))
        width, height, one = read(os.path.join(self.dir, "small1.pcx"))
        self.assertEqual((width, height), (100, 70))
        self.assertEqual(len({pixel for row in one for pixel in row}), 2, "two colours")
        self.assertEqual([[p == eight[0][0] for p in row] for row in eight],
                         [[p == one[0][0] for p in row] for row in one], "the same strokes")


if __name__ == "__main__":
    PROGRAM, SAMPLE = support.arguments("PROGRAM", "SAMPLE")
    if not any(installed(peer) for peer in support.PEERS):
        support.skip_script("none of ImageMagick, netpbm and Pillow is installed")
    unittest.main(argv=[__file__])
