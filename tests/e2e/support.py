"""Shared pieces of the end-to-end tests: PCX files written and read byte by byte, the program run
with piped input, and a pseudo-terminal on which the dialogue is held the way a person would."""

import errno
import hashlib
import itertools
import fcntl
import os
import select
import shutil
import struct
import subprocess
import sys
import tempfile
import termios
import time
import unittest

SKIPPED = 77  # the exit status CTest reads as "skipped"
HANG_LIMIT = 30  # seconds; only there so a hung program fails the test instead of stalling it

PAPER, INK = 200, 7  # the sample's colour indices
PAPER_RGB, INK_RGB = (255, 255, 255), (20, 30, 120)

# Entry i is (i, 255 - i, i ^ 0x5A): a palette moved or cut short by a byte shows.
TEST_PALETTE = bytes(c for i in range(256) for c in (i, 255 - i, i ^ 0x5A))


def arguments(*names):
    """The command-line paths, made absolute, or a usage line and exit status 2."""
    if len(sys.argv) != len(names) + 1:
        sys.exit(f"usage: {os.path.basename(sys.argv[0])} {' '.join(names)}")
    return [os.path.abspath(arg) for arg in sys.argv[1:]]


def skip_script(reason):
    """Ends the script as skipped; under CI, which installs every tool, a missing one is a failure."""
    if os.environ.get("CI") == "true":
        sys.exit(f"FAILED: {reason}, and CI is meant to have it")
    print(f"SKIPPED: {reason}")
    sys.exit(SKIPPED)


def pcx_file(width, height, pixels, bytes_per_line=None, palette=TEST_PALETTE):
    """An 8-bit PCX file whose pixel stream codes each byte of `pixels` as a run of one (0xC1, value).
    `pixels` holds the rows as decoded, padding included when `bytes_per_line` exceeds `width`; it may
    be shorter than the header claims, to make a damaged file."""
    header = bytearray(128)
    header[0:4] = bytes([10, 5, 1, 8])
    header[8:12] = struct.pack("<HH", width - 1, height - 1)
    header[65] = 1
    header[66:68] = struct.pack("<H", bytes_per_line or width)
    stream = bytes(b for p in pixels for b in (0xC1, p))
    return bytes(header) + stream + b"\x0c" + bytes(palette)


class Picture:
    """A decoded 8-bit PCX file: indices row by row without padding, and the 768-byte palette."""

    def __init__(self, header, width, height, pixels, palette):
        self.header, self.width, self.height = header, width, height
        self.pixels, self.palette = pixels, palette

    def index(self, x, y):
        return self.pixels[y * self.width + x]

    def rgb_rows(self):
        p = self.palette
        return [[tuple(p[3 * i:3 * i + 3]) for i in self.pixels[y * self.width:(y + 1) * self.width]]
                for y in range(self.height)]


def read_pcx(data):
    """Decodes an 8-bit, one-plane PCX file strictly: runs may not cross a row end, and the palette
    must follow its marker at the end. Raises ValueError on anything else."""
    if len(data) < 128 + 769 or data[0] != 10 or data[2] != 1 or data[3] != 8 or data[65] != 1:
        raise ValueError("not an 8-bit one-plane run-length PCX file")
    xmin, ymin, xmax, ymax = struct.unpack_from("<HHHH", data, 4)
    stride = struct.unpack_from("<H", data, 66)[0]
    width, height = xmax - xmin + 1, ymax - ymin + 1
    if stride < width:
        raise ValueError(f"BytesPerLine {stride} is less than the width {width}")
    if data[-769] != 0x0C:
        raise ValueError("no palette marker 769 bytes before the end")
    pixels = bytearray()
    at, end = 128, len(data) - 769
    for _ in range(height):
        row = bytearray()
        while len(row) < stride:
            if at >= end:
                raise ValueError("pixel data ends before the image is complete")
            value, count = data[at], 1
            at += 1
            if value >= 0xC0:
                count, value = value & 0x3F, data[at]
                at += 1
            row += bytes([value]) * count
        if len(row) != stride:
            raise ValueError("a run crosses the end of a row")
        pixels += row[:width]
    if at != end:
        raise ValueError(f"{end - at} bytes of pixel data after the last row")
    return Picture(data[:128], width, height, bytes(pixels), data[-768:])


def read_pcx_path(path):
    with open(path, "rb") as f:
        return read_pcx(f.read())


def decode_ppm(data):
    """Width, height and RGB rows of a binary PPM (P6), maxval 255 or 65535."""
    fields, at = [], 0
    while len(fields) < 4:
        while data[at:at + 1].isspace():
            at += 1
        if data[at:at + 1] == b"#":
            at = data.index(b"\n", at)
            continue
        start = at
        while not data[at:at + 1].isspace():
            at += 1
        fields.append(data[start:at])
    at += 1  # the single white-space byte before the raster
    if fields[0] != b"P6":
        raise ValueError(f"not a binary PPM: {fields[0]!r}")
    width, height, maxval = (int(f) for f in fields[1:])
    wide = maxval > 255
    step = 6 if wide else 3
    raster = data[at:at + width * height * step]
    if len(raster) != width * height * step:
        raise ValueError("PPM raster is short")

    def sample(i):
        return (raster[i] << 8 | raster[i + 1]) * 255 // maxval if wide else raster[i] * 255 // maxval

    n = 2 if wide else 1
    rows = [[tuple(sample((y * width + x) * step + c * n) for c in range(3)) for x in range(width)]
            for y in range(height)]
    return width, height, rows


CONVERT = "/usr/bin/convert"
PCXTOPPM = "/usr/bin/pcxtoppm"
PPMTOPCX = "/usr/bin/ppmtopcx"
PEERS = ("imagemagick", "netpbm", "pillow")


def pillow():
    """Pillow's Image module, or None when Pillow is not installed for this Python."""
    try:
        from PIL import Image
    except ImportError:
        return None
    return Image


def peer_reader(tool):
    """A function reading a PCX file with the tool to (width, height, rows of RGB tuples), or None
    when the tool is not installed. The function raises PeerRefused when the tool refuses the file."""
    def through(command):
        def read(path):
            done = subprocess.run(command(path), capture_output=True, timeout=HANG_LIMIT)
            if done.returncode != 0 or not done.stdout:
                raise PeerRefused(f"{tool} refused {path}: {done.stderr.decode(errors='replace')}")
            return decode_ppm(done.stdout)
        return read

    if tool == "imagemagick":
        return through(lambda path: [CONVERT, path, "ppm:-"]) if os.path.exists(CONVERT) else None
    if tool == "netpbm":
        return through(lambda path: [PCXTOPPM, path]) if os.path.exists(PCXTOPPM) else None
    Image = pillow()
    if Image is None:
        return None

    def read(path):
        try:
            with Image.open(path) as image:
                rgb = image.convert("RGB")
        except Exception as e:  # Pillow says "unknown PCX mode" and the like
            raise PeerRefused(f"pillow refused {path}: {e}") from e
        w, h = rgb.size
        data = list(rgb.getdata())
        return w, h, [data[y * w:(y + 1) * w] for y in range(h)]
    return read


class PeerRefused(Exception):
    pass


def runs_of(row):
    return [(value, len(list(group))) for value, group in itertools.groupby(row)]


def encode_runs(runs):
    """Run-length coding of (value, count) runs: a single byte below 0xC0 as itself, the rest as
    runs of at most 63."""
    out = bytearray()
    for value, count in runs:
        while count:
            n = min(count, 63)
            out += bytes([value]) if n == 1 and value < 0xC0 else bytes([0xC0 | n, value])
            count -= n
    return bytes(out)


def enlarged(sample, kx, ky):
    """The sample drawing with each pixel made kx wide and ky high, its header and palette kept (the
    size aside): a larger drawing of the same lines, coded as compactly as a real one."""
    p = read_pcx(sample)
    width, height = p.width * kx, p.height * ky
    if width % 2:
        raise ValueError("an odd width would need a padding byte on each row")
    head = bytearray(p.header)
    struct.pack_into("<HHHH", head, 4, 0, 0, width - 1, height - 1)
    struct.pack_into("<H", head, 66, width)
    body = bytearray()
    for y in range(p.height):
        row = p.pixels[y * p.width:(y + 1) * p.width]
        body += encode_runs([(value, n * kx) for value, n in runs_of(row)]) * ky
    return bytes(head) + bytes(body) + b"\x0c" + p.palette


def temporaries(directory):
    """Every file or directory under `directory` whose name is one of our temporaries' names."""
    return [os.path.join(root, name) for root, dirs, files in os.walk(directory)
            for name in dirs + files if name.startswith(".quarvel-")]


class ScratchTest(unittest.TestCase):
    """A test case in a fresh directory of its own, removed afterwards, which holds a copy of the
    drawing at `sample_path` as drawing.pcx when the subclass sets one."""
    sample_path = None

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix=f"quarvel-{type(self).__name__.lower()}-")
        self.addCleanup(shutil.rmtree, self.dir)
        if self.sample_path:
            shutil.copy(self.sample_path, self.path("drawing.pcx"))

    def path(self, *names):
        return os.path.join(self.dir, *names)

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)

    def read(self, *names):
        with open(self.path(*names), "rb") as f:
            return f.read()


def run_piped(program, cwd, text):
    """Runs the program with `text` as its whole standard input."""
    return subprocess.run([program], cwd=cwd, input=text, capture_output=True, timeout=HANG_LIMIT)


def listing(directory):
    """Every name in the directory with a digest of each regular file's bytes (None for anything
    else), short enough to read in a failure message."""
    result = {}
    for name in os.listdir(directory):
        path = os.path.join(directory, name)
        if os.path.isfile(path) and not os.path.islink(path):
            with open(path, "rb") as f:
                result[name] = hashlib.sha256(f.read()).hexdigest()[:16]
        else:
            result[name] = None
    return result


def _take_controlling_terminal():
    fcntl.ioctl(0, termios.TIOCSCTTY, 0)


class Terminal:
    """The program on a fresh pseudo-terminal: the slave is its standard input, output and error and
    its controlling terminal (so Ctrl-C typed on the master signals it); the master is the screen and
    keyboard. The slave stays open here too, so its settings can be read after the program ends.
    `program` is the program's path, or a whole command (a shell around it)."""

    def __init__(self, program, cwd):
        self.master, self.slave = os.openpty()
        self.settings_before = termios.tcgetattr(self.slave)
        self.settings_after = None
        self.screen = b""
        self._seen = 0
        self.process = subprocess.Popen(
            [program] if isinstance(program, str) else program, cwd=cwd, stdin=self.slave,
            stdout=self.slave, stderr=self.slave, start_new_session=True,
            preexec_fn=_take_controlling_terminal)

    def wait_for(self, text):
        """Waits until `text` has appeared on the screen after what was waited for last."""
        while True:
            at = self.screen.find(text, self._seen)
            if at >= 0:
                self._seen = at + len(text)
                return
            if self.slave is None:
                raise AssertionError(f"the program ended without showing {text!r}; screen: {self.screen!r}")
            self._read()

    def type(self, keys):
        os.write(self.master, keys)

    def stop(self):
        """Ends a program a failed test left running."""
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        for fd in (self.slave, self.master):
            if fd is not None:
                os.close(fd)
        self.slave = self.master = None

    def finish(self):
        """Waits for the program to end and takes the rest of the screen; returns its returncode."""
        while self.slave is not None:
            self._read()
        os.close(self.master)
        self.master = None
        return self.process.returncode

    def finish_unless(self, text):
        """As finish(), but None as soon as `text` is on the screen, the command still running."""
        while self.slave is not None:
            if text in self.screen:
                return None
            self._read()
        return self.finish()

    def _read(self):
        deadline = time.monotonic() + HANG_LIMIT
        while time.monotonic() < deadline:
            if select.select([self.master], [], [], 0.05)[0]:
                self.screen += os.read(self.master, 4096)
                return
            if self.process.poll() is not None:
                self._after_exit()
                return
        self.process.kill()
        self.process.wait()
        raise AssertionError(f"the program hung; screen so far: {self.screen!r}")

    def _after_exit(self):
        # With the slave closed, the master yields everything still queued and then EIO.
        self.settings_after = termios.tcgetattr(self.slave)
        os.close(self.slave)
        self.slave = None
        while True:
            try:
                chunk = os.read(self.master, 4096)
            except OSError as e:
                if e.errno != errno.EIO:
                    raise
                break
            if not chunk:
                break
            self.screen += chunk
