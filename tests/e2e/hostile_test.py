"""Hostile files and a hostile machine. Whatever a source file holds, the program ends promptly, in
memory in proportion to the file; a damaged file gets one line saying so, exit status 1 and no output
(an existing output is left as it was); a file that is valid after all reduces normally. Under a
memory limit or a file-size limit the program says what failed and writes nothing.

    hostile_test.py PROGRAM SAMPLE
"""

import os
import resource
import shutil
import struct
import subprocess
import tempfile
import unittest

import support

PROGRAM = SAMPLE = None
FAREWELL = "Thank you for using Quarvel v1.0"
OLD_OUTPUT = b"an earlier out.pcx that a failed run must leave alone\n"
ANSWERS = b"in.pcx\nout.pcx\nn\n1\n1\n"  # a 1 x 1 result, which any drawing can give
SANITIZED = os.environ.get("QUARVEL_SANITIZED") == "1"  # the sanitizers need the address space


def header(width, height, bytes_per_line=None, xmin=0, bits=8, planes=1):
    raw = bytearray(128)
    raw[0:4] = bytes([10, 5, 1, bits])
    raw[4:12] = struct.pack("<HHHH", xmin, 0, width - 1, height - 1)
    raw[65] = planes
    if bytes_per_line is None:
        bytes_per_line = width if bits == 8 else (width * bits + 15) // 16 * 2
    raw[66:68] = struct.pack("<H", bytes_per_line)
    return bytes(raw)


def pcx(head, stream, marker=True):
    """A file of that header and pixel data, with the 256-colour palette when the header is 8-bit."""
    tail = (b"\x0c" if marker else b"") + support.TEST_PALETTE if head[3] == 8 else b""
    return head + bytes(stream) + tail


def zeros(n):
    """Run-length coded data for n zero bytes."""
    runs, rest = divmod(n, 63)
    return bytes([0xFF, 0]) * runs + (bytes([0xC0 | rest, 0]) if rest else b"")


def sparse_1_bit(side):
    """A side x side 1-bit drawing of one ink pixel: 504 pixels in every two bytes of its file."""
    line = (side + 15) // 16 * 2
    at = 100 * line + 10
    return pcx(header(side, side, bits=1), zeros(at) + b"\x80" + zeros(side * line - at - 1))


def damaged(name, detail):
    return f"PCX file {name} is damaged: {detail}."


SHORT = "bytes can't hold a header and a palette"
NO_HEADER = "bytes can't hold a header"
NOT_READ = "not a palette layout read here (1, 2, 4 or 8 bits in one plane, or 1 bit in 2 to 4 planes)"
ENDS_EARLY = "its pixel data ends before the image is complete"

# name, source file (None: a directory; "fifo": a named pipe), and the line that refuses it (None:
# it is valid after all and reduces).
CASES = [
    ("65535 x 65535 in a small file", pcx(header(65535, 65535), [0xFF, 0] * 8),
     damaged("in.pcx", "its header claims 65535x65535 pixels, more than its 17 bytes of pixel data can hold")),
    ("Xmin larger than Xmax, read as Xmax + 1 wide", pcx(header(4, 2, xmin=50), [0, 1, 0, 0, 0xC4, 0]), None),
    ("BytesPerLine 0, read unpadded", pcx(header(3, 2, 0), [0, 1, 0, 0, 0, 0]), None),
    ("BytesPerLine 1, read unpadded", pcx(header(3, 2, 1), [0, 1, 0, 0, 0, 0]), None),
    ("BytesPerLine 65535", pcx(header(3, 2, 65535), [0, 1, 0, 0, 0, 0]),
     damaged("in.pcx", "its header claims 3x2 pixels in rows of 65535 bytes, more than its 7 bytes of pixel data can hold")),
    ("0 bytes", b"", damaged("in.pcx", f"its 0 {NO_HEADER}")),
    ("1 byte", b"\x0a", damaged("in.pcx", f"its 1 {NO_HEADER}")),
    ("127 bytes", header(3, 2)[:127], damaged("in.pcx", f"its 127 {NO_HEADER}")),
    ("128 bytes", header(3, 2), damaged("in.pcx", f"its 128 {SHORT}")),
    ("895 bytes", pcx(header(3, 2), [])[:895], damaged("in.pcx", f"its 895 {SHORT}")),
    ("a stream that ends early", pcx(header(4, 4), [0, 1], marker=False), damaged("in.pcx", ENDS_EARLY)),
    ("a stream that runs into the palette", pcx(header(4, 4), [0, 1, 0, 0xC9], marker=False),
     damaged("in.pcx", ENDS_EARLY)),
    ("runs of count 0 everywhere", pcx(header(4, 4), [0xC0, 0] * 40), damaged("in.pcx", ENDS_EARLY)),
    ("a run that passes the end of the raster", pcx(header(3, 2), [0, 1, 0xC9, 0]), None),
    ("every byte 0xFF", b"\xff" * 2000, "PCX file in.pcx is not a PCX image: its first byte is 255, not 10."),
    ("a 1 x 1 image", pcx(header(1, 1), [5]), "PCX file in.pcx holds no drawing: every pixel is the paper colour 5."),
    ("a 2 x 1 image whose bytes differ", pcx(header(2, 1), [0, 1]), "Unable to determine foreground/background..."),
    ("1-bit, valid", pcx(header(16, 3, bits=1), [0, 0, 0x20, 0, 0, 0]), None),
    ("4 planes, valid, runs across planes", pcx(header(5, 2, bits=1, planes=4), [0xC4, 0, 0x40, 0xCB, 0]), None),
    ("1-bit, every pixel byte 0xFF", pcx(header(16, 2, bits=1), [0xFF] * 40),
     "PCX file in.pcx holds no drawing: every pixel is the paper colour 1."),
    ("1-bit, BytesPerLine too small for the width", pcx(header(17, 2, 2, bits=1), [0] * 40),
     damaged("in.pcx", "its BytesPerLine of 2 is too small for 17 pixels of 1 bits")),
    ("1-bit 65535 x 65535 in a small file", pcx(header(65535, 65535, bits=1), [0xFF, 0] * 8),
     damaged("in.pcx", "its header claims 65535x65535 pixels, more than its 16 bytes of pixel data can hold")),
    ("4 planes, a stream that ends early", pcx(header(8, 8, bits=1, planes=4), [0xFF, 0, 0xC0, 0]),
     damaged("in.pcx", ENDS_EARLY)),
    ("1-bit 16384 x 16384 in 1 MB, reduced without its 268 MB raster", sparse_1_bit(16384), None),
    ("NPlanes 0", pcx(header(8, 2, planes=0), [0] * 16), f"PCX file in.pcx has 8 bits per pixel in 0 planes, {NOT_READ}."),
    ("NPlanes 255", pcx(header(8, 2, bits=1, planes=255), [0] * 16),
     f"PCX file in.pcx has 1 bits per pixel in 255 planes, {NOT_READ}."),
    ("a directory", None, "Error opening PCX file in.pcx for input."),
    ("a FIFO", "fifo", "Error opening PCX file in.pcx for input."),
]


def run_limited(cwd, stdin, limits=()):
    """Runs the program under the given resource limits; returns its status, its output and its peak
    resident memory in bytes."""
    def apply_limits():
        for which, value in limits:
            resource.setrlimit(which, (value, value))

    process = subprocess.Popen([PROGRAM], cwd=cwd, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, preexec_fn=apply_limits)
    out, _ = process.communicate(stdin, timeout=support.HANG_LIMIT)
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)  # the largest child so far, an upper bound
    return process.returncode, out.decode(), usage.ru_maxrss * 1024


class Hostile(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="quarvel-hostile-")
        self.addCleanup(shutil.rmtree, self.dir)

    def path(self, name):
        return os.path.join(self.dir, name)

    def test_hostile_files(self):
        for name, source, refusal in CASES:
            with self.subTest(name):
                for leftover in os.listdir(self.dir):
                    p = self.path(leftover)
                    shutil.rmtree(p) if os.path.isdir(p) and not os.path.islink(p) else os.remove(p)
                if source is None:
                    os.mkdir(self.path("in.pcx"))
                elif source == "fifo":
                    os.mkfifo(self.path("in.pcx"))
                else:
                    with open(self.path("in.pcx"), "wb") as f:
                        f.write(source)
                with open(self.path("out.pcx"), "wb") as f:
                    f.write(OLD_OUTPUT)
                size = len(source) if isinstance(source, bytes) else 0

                status, out, peak = run_limited(self.dir, ANSWERS)
                lines = out.splitlines()
                self.assertEqual(lines[-1], FAREWELL, out)
                self.assertLess(peak, 64 * 2**20 + 64 * size, "memory out of proportion to the file")
                if refusal is None:
                    self.assertEqual(status, 0, out)
                    self.assertEqual(lines[-2], "PCX file saved.", out)
                    with open(self.path("out.pcx"), "rb") as f:
                        out_header = f.read(128)
                    xmin, ymin, xmax, ymax = struct.unpack_from("<HHHH", out_header, 4)
                    self.assertEqual((xmin, ymin), struct.unpack_from("<HH", source, 4), "Xmin, Ymin kept")
                    self.assertEqual((xmax - xmin, ymax - ymin), (0, 0), "not 1 x 1")
                else:
                    self.assertEqual(status, 1, out)
                    self.assertEqual(lines[-2], refusal, out)
                    self.assertNotIn("PCX file saved.", out)
                    with open(self.path("out.pcx"), "rb") as f:
                        self.assertEqual(f.read(), OLD_OUTPUT)
                self.assertEqual(sorted(os.listdir(self.dir)), ["in.pcx", "out.pcx"], "a file left behind")

    def test_texts_and_names_from_outside_reach_the_terminal_escaped(self):
        # A PAM whose tuple type would set the terminal's title and clear its screen, read under a
        # name that holds an escape too: the line shows both escaped, and holds no control byte.
        name = "esc\x1b[2J.pam"
        with open(self.path(name), "wb") as f:
            f.write(b"P7\nWIDTH 4\nHEIGHT 4\nDEPTH 1\nMAXVAL 255\nTUPLTYPE \x1b]0;PWNED\x07\x1b[2J\nENDHDR\n"
                    + bytes(range(48, 64)))
        done = subprocess.run([PROGRAM, name, "out.pbm", "--width", "2"], cwd=self.dir, capture_output=True,
                              stdin=subprocess.DEVNULL, timeout=support.HANG_LIMIT)
        self.assertEqual(done.returncode, 1)
        line = done.stderr.decode()
        self.assertIn("esc\\033[2J.pam", line)
        self.assertIn("\\033]0;PWNED\\007\\033[2J", line)
        self.assertFalse(any(ord(c) < 0x20 and c != "\n" for c in line), line)

    def test_output_too_wide_for_bytes_per_line(self):
        # A 65536 x 2 drawing, ink at both ends so the crop keeps every column, reduced at its full
        # width in the 8-bit layout: BytesPerLine would need 65536, one more than its 16 bits hold.
        width = 65536
        stream = zeros(width - 1) + b"\x01\x01" + zeros(width - 1)
        with open(self.path("in.pcx"), "wb") as f:
            f.write(pcx(header(width, 2, bytes_per_line=0), stream))
        with open(self.path("out.pcx"), "wb") as f:
            f.write(OLD_OUTPUT)
        status, out, _ = run_limited(self.dir, b"in.pcx\nout.pcx\nn\n65536\n1\n")
        self.assertEqual(status, 1, out)
        self.assertIn("Clipping from (0,0) to (65535,1)", out)
        self.assertEqual(out.splitlines()[-2],
                         "The output width 65536 is too wide for this PCX layout: a scan line of 65536 "
                         "bytes does not fit the 16-bit BytesPerLine field.", out)
        with open(self.path("out.pcx"), "rb") as f:
            self.assertEqual(f.read(), OLD_OUTPUT)
        self.assertEqual(sorted(os.listdir(self.dir)), ["in.pcx", "out.pcx"], "a file left behind")

    @unittest.skipIf(SANITIZED, "the sanitizers reserve more address space than the limit allows")
    def test_memory_limit(self):
        # A valid 8000 x 8000 drawing of about 2 MB, ink in two far corners, reduced at the size of its
        # 7998 x 7998 crop, whose 64 MB raster a 48 MB limit can't hold. The source's own raster is
        # never needed.
        width = height = 8000
        first, last = width + 1, (height - 2) * width + width - 2  # the two ink pixels' indices
        stream = zeros(first) + b"\x01" + zeros(last - first - 1) + b"\x01" + zeros(width * height - last - 1)
        with open(self.path("in.pcx"), "wb") as f:
            f.write(pcx(header(width, height), stream))
        status, out, _ = run_limited(self.dir, b"in.pcx\nout.pcx\nn\n7998\n7998\n",
                                     [(resource.RLIMIT_AS, 48 * 2**20)])
        self.assertEqual(status, 1, out)
        self.assertIn("Clipping from (1,1) to (7998,7998)", out)
        self.assertEqual(out.splitlines()[-2],
                         "Couldn't get 63968004 bytes of memory for the scaled bitmap.", out)
        self.assertEqual(os.listdir(self.dir), ["in.pcx"])

    @unittest.skipIf(SANITIZED, "the sanitizers' own files would meet the limit too")
    def test_write_past_the_file_size_limit(self):
        # The whole 589 x 416 crop of the sample encodes to far more than the 4096 bytes allowed.
        shutil.copy(SAMPLE, self.path("in.pcx"))
        with open(self.path("out.pcx"), "wb") as f:
            f.write(OLD_OUTPUT)
        status, out, _ = run_limited(self.dir, b"in.pcx\nout.pcx\nn\n589\n416\n",
                                     [(resource.RLIMIT_FSIZE, 4096)])
        self.assertEqual(status, 1, out)
        self.assertEqual(out.splitlines()[-2], "Error writing PCX file out.pcx: File too large.", out)
        self.assertNotIn("PCX file saved.", out)
        with open(self.path("out.pcx"), "rb") as f:
            self.assertEqual(f.read(), OLD_OUTPUT)
        self.assertEqual(sorted(os.listdir(self.dir)), ["in.pcx", "out.pcx"], "a partial file left behind")


if __name__ == "__main__":
    PROGRAM, SAMPLE = support.arguments("PROGRAM", "SAMPLE")
    unittest.main(argv=[__file__])
