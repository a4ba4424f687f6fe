"""Every source format in and every output format out, against the image tools that know them.

    formats_test.py PROGRAM SAMPLE

A small asymmetric drawing (black one-pixel strokes, an anti-aliased grey stroke, coloured strokes,
and single pixels just either side of the lightness level) is written by netpbm, ImageMagick and
Pillow in each layout they can make of PNG, TIFF, PBM/PGM/PPM/PAM and PCX. The program reduces each
file; a peer decodes the same file (netpbm, or ImageMagick for TIFF), and the reference is worked
out here from that decoding by the program's rules: samples to 8 bits, alpha over white,
lightness, or the first-pixel rule for palette images; the crop; exact boxes. The outputs of every
format are then read back by ImageMagick, netpbm, Pillow and libvips, which must all see the
colours meant and the file's own bytes must hold the layout meant. Then the threshold levels, the
choice of the output's format, unreadable sources and the dialogue over a PNG.

SAMPLE is not used: the drawings are made here. ImageMagick is the one in /usr/bin.
"""

import os
import shlex
import shutil
import struct
import subprocess
import tempfile
import unittest
import zlib

import support

PROGRAM = SAMPLE = None
HAVE_VIPS = True

CONVERT = support.CONVERT  # ImageMagick's own, not a wrapper on the PATH
TOOLS = {
    "netpbm": ["pngtopam", "tifftopnm", "pamtopam", "pcxtoppm", "pnmtopng", "pamtopng", "pamtotiff",
               "ppmtopcx", "pnmtoplainpnm", "pamdepth", "pamtopnm"],
    "imagemagick": [CONVERT],
    "vips": ["vips", "vipsheader"],
}

# ---------------------------------------------------------------------------------------------
# The drawing: 61 x 43 RGBA, 8 bits.

WIDTH, HEIGHT = 61, 43
WHITE, BLACK = (255, 255, 255, 255), (0, 0, 0, 255)
RED, BLUE = (200, 30, 30, 255), (40, 60, 220, 255)  # lightness 81 and 72: ink
YELLOW = (240, 220, 60, 255)  # lightness 208: paper
EDGE = (127, 128, 127, 255)  # 299R + 587G + 114B = 127587: lightness 128 rounded, 127 cut short


def grey(v, a=255):
    return (v, v, v, a)


def wu_line(x0, y0, x1, y1):
    """An anti-aliased stroke: ((x, y), grey) for the two pixels of each column."""
    for x in range(x0, x1 + 1):
        yf = y0 + (y1 - y0) * (x - x0) / (x1 - x0)
        y = int(yf)
        f = yf - y
        yield (x, y), round(255 * f)
        yield (x, y + 1), round(255 * (1 - f))


def drawing(alpha=False):
    """Rows of RGBA. Nothing above the top stroke, so that a palette's first other colour is its
    black. By lightness the crop is (2,4)-(57,40), or (2,4)-(58,40) with alpha; by the first-pixel
    rule it is (6,4)-(57,42): the black only, down to the last pixel that is not paper."""
    paper = (0, 0, 0, 0) if alpha else WHITE  # black where it is transparent: it must not show
    rows = [[paper] * WIDTH for _ in range(HEIGHT)]

    def put(x, y, colour):
        rows[y][x] = colour
    for (x, y), g in wu_line(20, 39, 52, 26):
        if g < 255:
            put(x, y, grey(g))
    for x in range(6, 50):
        put(x, 4, BLACK)
    for y in range(4, 37):
        put(6, y, BLACK)
    for k in range(19):
        put(12 + k, 8 + k, BLACK)
    for x in range(40, 56):
        put(x, 10, RED)
    for y in range(14, 21):
        put(45, y, BLUE)
    for x in range(8, 31):
        put(x, 41, YELLOW)
    put(2, 35, BLUE)  # the left edge of the ink by lightness
    put(57, 33, BLACK)  # the right edge
    put(33, 39, BLACK)
    put(20, 40, grey(127))  # the bottom edge by lightness
    put(1, 22, grey(128))  # paper, just
    put(60, 12, grey(128))
    put(0, 30, EDGE)
    put(45, 42, EDGE)  # the last pixel that is not paper
    if alpha:
        put(58, 25, (0, 0, 0, 128))  # over white: 127, ink
        put(59, 28, (0, 0, 0, 127))  # over white: 128, paper
        put(60, 30, (1, 1, 1, 128))  # over white: 128 rounded, 127 cut short: paper
        put(59, 38, (200, 30, 30, 60))  # over white: lightness 214, paper
    return rows


def grey_rows(rows):
    """The drawing in grey: each pixel's lightness over white."""
    return [[lightness(p) for p in row] for row in rows]


def bilevel_rows(rows):
    """Ink as 1, paper as 0, by the default level."""
    return [[int(lightness(p) < 128) for p in row] for row in rows]


def wide(v):
    """An 8-bit sample as 16 bits whose low byte is not the high byte's copy: a reader that takes the
    low byte, or scales instead of taking the high byte, sees another image."""
    return v << 8 | (255 - v)


# ---------------------------------------------------------------------------------------------
# The rules, worked out here.

def over_white(c, a):
    return (c * a + 255 * (255 - a) + 127) // 255


def lightness(p):
    r, g, b, a = p
    r, g, b = over_white(r, a), over_white(g, a), over_white(b, a)
    return (299 * r + 587 * g + 114 * b + 500) // 1000


def to_8_bits(s, maxval):
    if maxval == 255:
        return s
    if maxval == 65535:
        return s >> 8
    return (s * 255 + maxval // 2) // maxval


class Unclassifiable(Exception):
    pass


def classify_by_lightness(rows, level=128):
    """The ink mask and the crop (left, top, right, bottom) of RGBA rows."""
    mask = [[lightness(p) < level for p in row] for row in rows]
    xs = [x for row in mask for x, ink in enumerate(row) if ink]
    ys = [y for y, row in enumerate(mask) if any(row)]
    if not xs:
        return mask, None
    return mask, (min(xs), min(ys), max(xs), max(ys))


def classify_by_first_pixel(rows):
    """The ink mask and the crop by the first-pixel rule, over colours standing for palette indices
    (the fixtures' palettes hold each colour once): the first pixel is the paper, the first other
    colour the ink and its row the top; the last pixel that is not paper ends the crop, and the ink
    alone sets its columns."""
    flat = [p for row in rows for p in row]
    paper = flat[0]
    if flat[-1] != paper:
        raise Unclassifiable("the first and last pixels differ")
    others = [i for i, p in enumerate(flat) if p != paper]
    if not others:
        return [[False] * len(rows[0]) for _ in rows], None
    ink = flat[others[0]]
    w = len(rows[0])
    mask = [[p == ink for p in row] for row in rows]
    xs = [x for row in mask for x, i in enumerate(row) if i]
    crop = (min(xs), others[0] // w, max(xs), others[-1] // w)
    return mask, crop


def crop_rows(mask, crop):
    left, top, right, bottom = crop
    return [row[left:right + 1] for row in mask[top:bottom + 1]]


def reduce_exact(mask, width, height):
    """Target pixel (i, j) is ink when any source pixel of its box is."""
    h, w = len(mask), len(mask[0])
    return [[any(mask[y][x] for y in range(j * h // height, (j + 1) * h // height)
                 for x in range(i * w // width, (i + 1) * w // width))
             for i in range(width)] for j in range(height)]


def otsu(levels):
    """Otsu's level over a list of lightnesses: t in 1..255 maximising (s0*n1 - s1*n0)^2 / (n0*n1)
    for the pixels below t against the rest, the smallest t on ties, empty classes skipped; the
    ratios are compared exactly, as cross products of Python integers."""
    best, best_num, best_den = None, 0, 1
    total_n, total_s = len(levels), sum(levels)
    for t in range(1, 256):
        below = [v for v in levels if v < t]
        n0, s0 = len(below), sum(below)
        n1, s1 = total_n - n0, total_s - s0
        if n0 == 0 or n1 == 0:
            continue
        num, den = (s0 * n1 - s1 * n0) ** 2, n0 * n1
        if best is None or num * best_den > best_num * den:
            best, best_num, best_den = t, num, den
    return best


# ---------------------------------------------------------------------------------------------
# Files: Netpbm written and read strictly, PNG chunks and TIFF tags looked at.

def write_netpbm(path, rows, kind):
    """rows of RGBA written as kind: 'pbm' (rows of 0/1 ink), 'pgm' (rows of grey), 'ppm' (RGBA,
    alpha dropped), or ('pam', tupltype, maxval) with samples taken as they are."""
    h, w = len(rows), len(rows[0])
    if kind == "pbm":
        body = b"".join(bytes(sum(row[x + k] << (7 - k) for k in range(8) if x + k < w)
                              for x in range(0, w, 8)) for row in rows)
        data = b"P4\n%d %d\n" % (w, h) + body
    elif kind == "pgm":
        data = b"P5\n%d %d\n255\n" % (w, h) + bytes(v for row in rows for v in row)
    elif kind == "ppm":
        data = b"P6\n%d %d\n255\n" % (w, h) + bytes(c for row in rows for p in row for c in p[:3])
    else:
        _, tupltype, maxval = kind
        depth = len(rows[0][0]) if isinstance(rows[0][0], tuple) else 1
        pack = (lambda s: bytes([s])) if maxval < 256 else (lambda s: struct.pack(">H", s))
        samples = (s for row in rows for p in row for s in (p if isinstance(p, tuple) else (p,)))
        data = (b"P7\nWIDTH %d\nHEIGHT %d\nDEPTH %d\nMAXVAL %d\nTUPLTYPE %s\nENDHDR\n"
                % (w, h, depth, maxval, tupltype.encode()) + b"".join(pack(s) for s in samples))
    with open(path, "wb") as f:
        f.write(data)


class Netpbm:
    """A decoded Netpbm file: its magic, size, maxval, tuple type and rows of sample tuples (PBM's
    bits turned to PAM's sense: 1 is white)."""

    def __init__(self, data):
        if data[:1] != b"P" or data[1:2] not in b"1234567":
            raise ValueError(f"not a Netpbm file: {data[:2]!r}")
        self.magic = data[:2].decode()
        kind = int(self.magic[1])
        at = 2
        if kind == 7:
            fields = {}
            while True:
                end = data.index(b"\n", at)
                line = data[at:end].strip()
                at = end + 1
                if line == b"ENDHDR":
                    break
                if line and not line.startswith(b"#"):
                    key, _, value = line.partition(b" ")
                    fields[key.decode()] = value.strip().decode()
            self.width, self.height = int(fields["WIDTH"]), int(fields["HEIGHT"])
            self.depth, self.maxval = int(fields["DEPTH"]), int(fields["MAXVAL"])
            self.tupltype = fields.get("TUPLTYPE", "")
            self.rows = self._raw(data, at, self.depth)
            return
        count = 2 if kind in (1, 4) else 3
        values, at = self._fields(data, at, count)
        self.width, self.height = values[:2]
        self.maxval = 1 if kind in (1, 4) else values[2]
        self.depth = 3 if kind in (3, 6) else 1
        self.tupltype = ["BLACKANDWHITE", "GRAYSCALE", "RGB"][(kind - 1) % 3]
        at += 1  # the one white-space byte before the raster
        if kind == 4:
            stride = (self.width + 7) // 8
            raster = data[at:at + stride * self.height]
            self._exact(data, at + len(raster), stride * self.height, len(raster))
            self.rows = [[(1 - (raster[y * stride + x // 8] >> (7 - x % 8) & 1),) for x in range(self.width)]
                         for y in range(self.height)]
        elif kind == 1:
            bits = [c - 48 for c in data[at:] if c in b"01"]
            self._exact(data, len(data), self.width * self.height, len(bits))
            self.rows = [[(1 - bits[y * self.width + x],) for x in range(self.width)] for y in range(self.height)]
        elif kind in (2, 3):
            numbers = [int(t) for t in data[at:].split()]
            n = self.width * self.height * self.depth
            self._exact(data, len(data), n, len(numbers))
            self.rows = [[tuple(numbers[(y * self.width + x) * self.depth:(y * self.width + x + 1) * self.depth])
                          for x in range(self.width)] for y in range(self.height)]
        else:
            self.rows = self._raw(data, at, self.depth)

    @staticmethod
    def _fields(data, at, count):
        values = []
        while len(values) < count:
            while data[at:at + 1].isspace():
                at += 1
            if data[at:at + 1] == b"#":
                at = data.index(b"\n", at)
                continue
            start = at
            while data[at:at + 1].isdigit():
                at += 1
            values.append(int(data[start:at]))
        return values, at

    def _exact(self, data, end, wanted, got):
        if got != wanted:
            raise ValueError(f"{self.magic} raster holds {got} of {wanted} samples")
        self.trailing = len(data) - end if end <= len(data) else 0

    def _raw(self, data, at, depth):
        step = 2 if self.maxval > 255 else 1
        n = self.width * self.height * depth
        raster = data[at:at + n * step]
        self._exact(data, at + len(raster), n * step, len(raster))
        samples = (struct.unpack(f">{n}H", raster) if step == 2 else raster)
        return [[tuple(samples[(y * self.width + x) * depth:(y * self.width + x + 1) * depth])
                 for x in range(self.width)] for y in range(self.height)]

    def rgba(self):
        return rgba_of_tuples(self.rows, self.maxval)


def rgba_of_tuples(rows, maxval):
    """Rows of grey, grey and alpha, RGB or RGBA sample tuples as rows of 8-bit RGBA, by the
    program's sample rule."""
    def pixel(t):
        t = [to_8_bits(s, maxval) for s in t]
        if len(t) == 1:
            return (t[0], t[0], t[0], 255)
        if len(t) == 2:
            return (t[0], t[0], t[0], t[1])
        if len(t) == 3:
            return (*t, 255)
        return tuple(t)
    return [[pixel(t) for t in row] for row in rows]


def png_chunks(data):
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG file")
    at, chunks = 8, []
    while at < len(data):
        n, kind = struct.unpack_from(">I4s", data, at)
        chunks.append((kind.decode(), data[at + 8:at + 8 + n]))
        at += 12 + n
    return chunks


def png_layout(data):
    """(colour type, bit depth, interlaced, has tRNS) from the file's own bytes."""
    chunks = png_chunks(data)
    ihdr = chunks[0][1]
    return ihdr[9], ihdr[8], ihdr[12] == 1, any(kind == "tRNS" for kind, _ in chunks)


def png_chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))


def with_ihdr(data, width, height, colour_type=None):
    """The PNG file with another size (and colour type) in its IHDR, its checksum made right."""
    ihdr = bytearray(data[16:29])
    struct.pack_into(">II", ihdr, 0, width, height)
    if colour_type is not None:
        ihdr[9] = colour_type
    return data[:8] + png_chunk(b"IHDR", bytes(ihdr)) + data[33:]


TIFF_TAG = {"width": 256, "height": 257, "bits": 258, "compression": 259, "photometric": 262,
            "strip_offsets": 273, "orientation": 274, "samples": 277, "rows_per_strip": 278,
            "planar": 284, "predictor": 317, "tile_width": 322, "extra": 338}


def tiff_tags(data):
    """The first IFD's tags: name (or number) -> list of values."""
    order = {b"II": "<", b"MM": ">"}[data[:2]]
    magic, ifd = struct.unpack_from(order + "HI", data, 2)
    if magic != 42:
        raise ValueError("not a classic TIFF file")
    count = struct.unpack_from(order + "H", data, ifd)[0]
    names = {v: k for k, v in TIFF_TAG.items()}
    sizes = {1: "B", 2: "B", 3: "H", 4: "I", 5: "II", 6: "b", 7: "B", 8: "h", 9: "i", 10: "ii", 11: "f", 12: "d",
             16: "Q"}
    tags = {}
    for i in range(count):
        tag, kind, n = struct.unpack_from(order + "HHI", data, ifd + 2 + 12 * i)
        fmt = order + sizes[kind] * n
        size = struct.calcsize(fmt)
        at = ifd + 2 + 12 * i + 8
        if size > 4:
            at = struct.unpack_from(order + "I", data, at)[0]
        tags[names.get(tag, tag)] = list(struct.unpack_from(fmt, data, at))
    return tags


def pcx_layout(data):
    return data[3], data[65]


def format_of_bytes(data):
    """The format a file's first bytes say, named as the program names them."""
    if data[:8] == b"\x89PNG\r\n\x1a\n":
        return "PNG"
    if data[:4] in (b"II*\0", b"MM\0*"):
        return "TIFF"
    if data[:1] == b"\x0a":
        return "PCX"
    return {b"P1": "PBM", b"P2": "PGM", b"P3": "PPM", b"P4": "PBM", b"P5": "PGM", b"P6": "PPM",
            b"P7": "PAM"}.get(data[:2], repr(data[:8]))


# ---------------------------------------------------------------------------------------------
# The peers as readers: each gives rows of 8-bit RGBA by the program's sample rule, or raises
# support.PeerRefused.

def run(command, **kwargs):
    """Runs a peer's command line (a shell line); its standard output, or PeerRefused."""
    done = subprocess.run(command, shell=True, capture_output=True, timeout=support.HANG_LIMIT, **kwargs)
    if done.returncode != 0:
        raise support.PeerRefused(f"{command}: {done.stderr.decode(errors='replace').strip()}")
    return done.stdout


def read_with_netpbm(path):
    q = shlex.quote(path)
    with open(path, "rb") as f:
        kind = format_of_bytes(f.read(8))
    if kind == "PNG":
        return Netpbm(run(f"pngtopam -alphapam {q}")).rgba()
    if kind == "PCX":
        return Netpbm(run(f"pcxtoppm {q}")).rgba()
    if kind != "TIFF":
        return Netpbm(run(f"pamtopam < {q}")).rgba()
    return Netpbm(run(f"tifftopnm {q}")).rgba()  # our TIFF outputs hold no alpha


def read_with_imagemagick(path, orient=False):
    """With `orient`, the image a TIFF's Orientation says; else its raster as stored."""
    turn = " -auto-orient" if orient else ""
    return Netpbm(run(f"{CONVERT} {shlex.quote(path)}'[0]'{turn} -depth 16 pam:-")).rgba()


def read_with_pillow(path):
    Image = support.pillow()
    try:
        with Image.open(path) as image:
            rgba = image.convert("RGBA")
    except Exception as e:
        raise support.PeerRefused(f"pillow: {e}") from e
    w, _ = rgba.size
    data = list(rgba.getdata())
    return [data[y:y + w] for y in range(0, len(data), w)]


def read_with_vips(path):
    """Through `vips rawsave`, in the size, bands and band format vipsheader says; libvips reads PCX
    and PAM through its ImageMagick loader."""
    header = dict(line.split(": ", 1) for line in run(f"vipsheader -a {shlex.quote(path)}").decode().splitlines()
                  if ": " in line)
    raw = path + ".raw"
    try:
        run(f"vips rawsave {shlex.quote(path)} {shlex.quote(raw)}")
        with open(raw, "rb") as f:
            data = f.read()
    finally:
        if os.path.exists(raw):
            os.remove(raw)
    w, h, bands = int(header["width"]), int(header["height"]), int(header["bands"])
    if header["format"] == "ushort":
        samples, maxval = struct.unpack(f"<{w * h * bands}H", data), 65535
    elif header["format"] == "uchar":
        samples, maxval = data, 255
    else:
        raise support.PeerRefused(f"vips: band format {header['format']}")
    return rgba_of_tuples([[tuple(samples[(y * w + x) * bands:(y * w + x + 1) * bands]) for x in range(w)]
                           for y in range(h)], maxval)


READERS = {"imagemagick": read_with_imagemagick, "netpbm": read_with_netpbm, "pillow": read_with_pillow,
           "vips": read_with_vips}


# ---------------------------------------------------------------------------------------------
# The sources: masters written here, then each fixture made from one by a peer.

def palette_image(rows, palette):
    """A Pillow palette image of the rows, each pixel the entry of `palette` nearest its colour;
    `palette` lists RGBA entries, each once, in the order of their indices."""
    Image = support.pillow()
    image = Image.new("P", (len(rows[0]), len(rows)))

    def nearest(p):
        return min(range(len(palette)), key=lambda i: sum((a - b) ** 2 for a, b in zip(p, palette[i])))
    index = {p: nearest(p) for p in colours_of(rows)}
    image.putdata([index[p] for row in rows for p in row])
    image.putpalette([c for entry in palette for c in entry[:3]])
    alphas = [entry[3] for entry in palette]
    if any(a != 255 for a in alphas):
        image.info["transparency"] = bytes(alphas)
    return image


def colours_of(rows):
    seen = {}
    for row in rows:
        for p in row:
            seen.setdefault(p, None)
    return list(seen)


GREYS = [grey(v) for v in (0, 40, 80, 110, 127, 128, 150, 180, 210, 235)]
PALETTES = {
    # Paper not at index 0, and the ink's index above it, so that neither is taken by its place.
    1: [BLACK, WHITE],
    2: [RED, YELLOW, WHITE, BLACK],
    4: [BLUE, *GREYS[1:], RED, YELLOW, WHITE, BLACK],
}


def write_masters(d):
    opaque, alpha = drawing(), drawing(alpha=True)
    g, ga = grey_rows(opaque), [[(lightness(p[:3] + (255,)), p[3]) for p in row] for row in alpha]
    write_netpbm(f"{d}/rgb.ppm", opaque, "ppm")
    write_netpbm(f"{d}/grey.pgm", g, "pgm")
    write_netpbm(f"{d}/bw.pbm", bilevel_rows(opaque), "pbm")
    write_netpbm(f"{d}/rgba.pam", alpha, ("pam", "RGB_ALPHA", 255))
    write_netpbm(f"{d}/greya.pam", ga, ("pam", "GRAYSCALE_ALPHA", 255))
    write_netpbm(f"{d}/rgb16.pam", [[tuple(wide(c) for c in p[:3]) for p in row] for row in opaque],
                 ("pam", "RGB", 65535))
    write_netpbm(f"{d}/rgba16.pam", [[tuple(wide(c) for c in p) for p in row] for row in alpha],
                 ("pam", "RGB_ALPHA", 65535))
    write_netpbm(f"{d}/grey16.pam", [[wide(v) for v in row] for row in g], ("pam", "GRAYSCALE", 65535))
    write_netpbm(f"{d}/greya16.pam", [[(wide(v), wide(a)) for v, a in row] for row in ga],
                 ("pam", "GRAYSCALE_ALPHA", 65535))
    # Paper that is black but transparent through tRNS, the black strokes a little lighter.
    dark = [[(0, 0, 0, 255) if p == WHITE else (10, 10, 10, 255) if p == BLACK else p for p in row] for row in opaque]
    write_netpbm(f"{d}/dark.ppm", dark, "ppm")
    write_netpbm(f"{d}/darkgrey.pgm", grey_rows(dark), "pgm")
    # Ink opaque black; paper white, or black and transparent on every other pixel.
    write_netpbm(f"{d}/bwa.pam", [[(0, 1) if i else (0, 0) if (x + y) % 2 else (1, 1) for x, i in enumerate(row)]
                                  for y, row in enumerate(bilevel_rows(opaque))], ("pam", "BLACKANDWHITE_ALPHA", 1))
    # Those that other peers convert from: Pillow's palette and RGBA images.
    pillow_maker(pillow_palette(4))(d, f"{d}/p4.png")
    pillow_maker(pillow_palette(8))(d, f"{d}/p8.tif")
    pillow_maker(pillow_from("RGBA", alpha=True))(d, f"{d}/rgba.png")


def pillow_maker(convert, **save):
    """Pillow's file of the master drawing: `convert` takes the opaque and the alpha drawing's rows
    and gives the image to save."""
    def make(d, out):
        convert(drawing(), drawing(alpha=True)).save(out, **save)
    return make


def pillow_from(mode, alpha=False):
    def convert(opaque, transparent):
        Image = support.pillow()
        rows = transparent if alpha else opaque
        image = Image.new("RGBA", (WIDTH, HEIGHT))
        image.putdata([p for row in rows for p in row])
        return image.convert(mode) if mode != "RGBA" else image
    return convert


def pillow_grey(opaque, _):
    Image = support.pillow()
    image = Image.new("L", (WIDTH, HEIGHT))
    image.putdata([v for row in grey_rows(opaque) for v in row])
    return image


def pillow_palette(bits, transparent_paper=False):
    def convert(opaque, _):
        entries = PALETTES.get(bits) or colours_of(opaque)
        if transparent_paper:
            entries = [(*e[:3], 0) if e == WHITE else e for e in entries]
        rows = [[(*p[:3], 0) if p == WHITE and transparent_paper else p for p in row] for row in opaque]
        return palette_image(rows, entries)
    return convert


def shell_maker(line):
    """A fixture made by a shell line over the masters' directory {m} into {out}."""
    def make(d, out):
        run(line.format(m=shlex.quote(d), out=shlex.quote(out)))
    return make


IM = CONVERT


def grey_png_by_imagemagick(depth, interlace=""):
    return shell_maker(f"{IM} {{m}}/grey.pgm {interlace}-depth {depth} -define png:color-type=0 "
                       f"-define png:bit-depth={depth} {{out}}")


def one_bit_grey(opaque, _):
    return pillow_grey(opaque, _).point(lambda v: 255 * (v >= 128)).convert("1")


# (name, file name, palette image, maker, (colour type, bit depth, interlaced, tRNS) of the file)
PNG_SOURCES = [
    ("PNG grey 1-bit", "g1.png", False, pillow_maker(one_bit_grey), (0, 1, False, False)),
    ("PNG grey 2-bit", "g2.png", False, grey_png_by_imagemagick(2), (0, 2, False, False)),
    ("PNG grey 4-bit", "g4.png", False, grey_png_by_imagemagick(4), (0, 4, False, False)),
    ("PNG grey 8-bit", "g8.png", False, pillow_maker(pillow_grey), (0, 8, False, False)),
    ("PNG grey 16-bit", "g16.png", False, shell_maker("pamtopng {m}/grey16.pam > {out}"), (0, 16, False, False)),
    ("PNG grey 8-bit tRNS", "g8t.png", False,
     shell_maker("pnmtopng -force -transparent=black {m}/darkgrey.pgm > {out}"), (0, 8, False, True)),
    ("PNG grey+alpha 8-bit", "ga8.png", False, shell_maker("pamtopng {m}/greya.pam > {out}"), (4, 8, False, False)),
    ("PNG grey+alpha 16-bit", "ga16.png", False, shell_maker("pamtopng {m}/greya16.pam > {out}"),
     (4, 16, False, False)),
    ("PNG RGB 8-bit", "rgb8.png", False, pillow_maker(pillow_from("RGB")), (2, 8, False, False)),
    ("PNG RGB 16-bit", "rgb16.png", False, shell_maker("pamtopng {m}/rgb16.pam > {out}"), (2, 16, False, False)),
    ("PNG RGB 8-bit tRNS", "rgb8t.png", False,
     shell_maker("pnmtopng -force -transparent=black {m}/dark.ppm > {out}"), (2, 8, False, True)),
    ("PNG RGBA 8-bit", "rgba8.png", False, pillow_maker(pillow_from("RGBA", alpha=True)), (6, 8, False, False)),
    ("PNG RGBA 16-bit", "rgba16.png", False, shell_maker("pamtopng {m}/rgba16.pam > {out}"), (6, 16, False, False)),
    ("PNG palette 1-bit", "p1.png", True, pillow_maker(pillow_palette(1)), (3, 1, False, False)),
    ("PNG palette 2-bit", "p2.png", True, pillow_maker(pillow_palette(2)), (3, 2, False, False)),
    ("PNG palette 4-bit", "p4.png", True, pillow_maker(pillow_palette(4)), (3, 4, False, False)),
    ("PNG palette 8-bit", "p8.png", True, pillow_maker(pillow_palette(8)), (3, 8, False, False)),
    ("PNG palette 8-bit tRNS", "p8t.png", True, pillow_maker(pillow_palette(8, transparent_paper=True)),
     (3, 8, False, True)),
    ("PNG interlaced grey 1-bit", "ig1.png", False, shell_maker("pnmtopng -interlace {m}/bw.pbm > {out}"),
     (0, 1, True, False)),
    ("PNG interlaced grey 4-bit", "ig4.png", False, grey_png_by_imagemagick(4, "-interlace PNG "), (0, 4, True, False)),
    ("PNG interlaced RGB 16-bit", "irgb16.png", False, shell_maker(IM + " {m}/rgb16.pam -interlace PNG PNG48:{out}"),
     (2, 16, True, False)),
    ("PNG interlaced RGBA 8-bit", "irgba8.png", False, shell_maker(IM + " {m}/rgba.pam -interlace PNG PNG32:{out}"),
     (6, 8, True, False)),
    ("PNG interlaced palette 4-bit", "ip4.png", True,
     shell_maker("pngtopam {m}/p4.png | pnmtopng -interlace > {out}"), (3, 4, True, False)),
]

ORIENTATIONS = ["TopLeft", "TopRight", "BottomRight", "BottomLeft", "LeftTop", "RightTop", "RightBottom",
                "LeftBottom"]
# (name, file name, palette image, maker, tags the file must hold; None: must not hold)
TIFF_SOURCES = [
    ("TIFF bilevel G4 MinIsWhite", "g4w.tif", False, shell_maker("pamtotiff -g4 -miniswhite {m}/bw.pbm > {out}"),
     {"compression": [4], "photometric": [0]}),
    ("TIFF bilevel G4 MinIsBlack", "g4b.tif", False, shell_maker("pamtotiff -g4 -minisblack {m}/bw.pbm > {out}"),
     {"compression": [4], "photometric": [1]}),
    ("TIFF bilevel G3", "g3.tif", False, shell_maker("pamtotiff -g3 {m}/bw.pbm > {out}"),
     {"compression": [3], 292: None}),
    ("TIFF bilevel G3 2-D", "g32d.tif", False, shell_maker("pamtotiff -g3 -2d -fill {m}/bw.pbm > {out}"),
     {"compression": [3], 292: [5]}),
    ("TIFF bilevel PackBits MinIsBlack", "bwp.tif", False,
     shell_maker("pamtotiff -packbits -minisblack {m}/bw.pbm > {out}"), {"compression": [32773], "photometric": [1]}),
    ("TIFF grey 2-bit", "g2.tif", False, shell_maker(IM + " {m}/grey.pgm -depth 2 -compress none {out}"),
     {"bits": [2], "photometric": [1]}),
    ("TIFF grey 4-bit MinIsWhite", "g4mw.tif", False,
     shell_maker("pamdepth 15 {m}/grey.pgm | pamtotiff -miniswhite > {out}"),
     {"bits": [4], "photometric": [0]}),
    ("TIFF grey 8-bit LZW predictor", "g8.tif", False, shell_maker("pamtotiff -lzw -predictor=2 {m}/grey.pgm > {out}"),
     {"bits": [8], "compression": [5], "predictor": [2]}),
    ("TIFF grey 16-bit Deflate", "g16.tif", False, shell_maker("pamtotiff -flate {m}/grey16.pam > {out}"),
     {"bits": [16], "compression": [32946]}),
    ("TIFF grey+alpha 8-bit", "ga8.tif", False, shell_maker(IM + " {m}/greya.pam -compress lzw {out}"),
     {"samples": [2], "extra": [2]}),
    ("TIFF palette 4-bit", "p4.tif", True,
     shell_maker("pngtopam {m}/p4.png | pamtotiff -indexbits=1,2,4 -lzw > {out}"), {"photometric": [3], "bits": [4]}),
    ("TIFF palette 8-bit", "p8.tif", True, pillow_maker(pillow_palette(8)), {"photometric": [3], "bits": [8]}),
    ("TIFF palette 8-bit LZW", "p8lzw.tif", True, shell_maker(IM + " {m}/rgb.ppm -type palette -compress lzw {out}"),
     {"photometric": [3], "compression": [5]}),
    ("TIFF RGB 8-bit", "rgb.tif", False, shell_maker("pamtotiff -truecolor -none {m}/rgb.ppm > {out}"),
     {"compression": [1], "samples": [3]}),
    ("TIFF RGB 8-bit PackBits", "rgbp.tif", False, shell_maker(IM + " {m}/rgb.ppm -compress RLE {out}"),
     {"compression": [32773], "samples": [3]}),
    ("TIFF RGB 8-bit JPEG", "rgbj.tif", False, shell_maker(IM + " {m}/rgb.ppm -compress jpeg -quality 95 {out}"),
     {"compression": [7]}),
    ("TIFF RGB 8-bit Deflate planar", "rgbdp.tif", False,
     shell_maker(IM + " {m}/rgb.ppm -compress zip -interlace plane {out}"), {"compression": [8], "planar": [2]}),
    ("TIFF RGB 16-bit LZW", "rgb16.tif", False, shell_maker("pamtotiff -truecolor -lzw {m}/rgb16.pam > {out}"),
     {"bits": [16, 16, 16], "compression": [5]}),
    ("TIFF RGBA 8-bit", "rgba.tif", False, shell_maker(IM + " {m}/rgba.pam -compress lzw {out}"),
     {"samples": [4], "extra": [2]}),
    ("TIFF RGBA 16-bit planar", "rgba16.tif", False,
     shell_maker(IM + " {m}/rgba16.pam -compress zip -interlace plane {out}"),
     {"bits": [16] * 4, "planar": [2], "extra": [2]}),
    ("TIFF RGB 8-bit tiled", "rgbt.tif", False,
     shell_maker(IM + " {m}/rgb.ppm -compress lzw -define tiff:tile-geometry=16x16 {out}"), {"tile_width": [16]}),
    ("TIFF RGBA tiled planar", "rgbatp.tif", False,
     shell_maker(IM + " {m}/rgba.pam -interlace plane -define tiff:tile-geometry=32x16 {out}"),
     {"tile_width": [32], "planar": [2]}),
    ("TIFF bilevel G4 tiled", "g4t.tif", False,
     shell_maker(IM + " {m}/bw.pbm -compress group4 -define tiff:tile-geometry=16x16 {out}"),
     {"tile_width": [16], "compression": [4]}),
] + [
    (f"TIFF RGB Orientation {n}", f"o{n}.tif", False,
     shell_maker(IM + f" {{m}}/rgb.ppm -compress lzw -orient {name} {{out}}"), {"orientation": [n]})
    for n, name in enumerate(ORIENTATIONS, 1)
] + [
    ("TIFF bilevel G4 Orientation 7", "g4o7.tif", False,
     shell_maker(IM + " {m}/bw.pbm -compress group4 -orient RightBottom {out}"), {"orientation": [7]}),
] + [
    # The first-pixel rule over the turned image: the drawing's black and red alone, so that from
    # either corner its first other colour is black, and red a third.
    (f"TIFF palette Orientation {n}", f"p2o{n}.tif", True,
     pillow_maker(lambda o, _: palette_image([[p if p in (BLACK, RED) else WHITE for p in row] for row in o],
                                             [RED, WHITE, BLACK]), tiffinfo={274: n}),
     {"orientation": [n], "photometric": [3]})
    for n in (3, 6)
]
# (name, file name, palette image, maker, (magic, maxval, tuple type) the file must have)
NETPBM_SOURCES = [
    ("PBM plain", "bw1.pbm", False, shell_maker("pnmtoplainpnm {m}/bw.pbm > {out}"), ("P1", 1, "BLACKANDWHITE")),
    ("PGM plain", "g2.pgm", False, shell_maker("pnmtoplainpnm {m}/grey.pgm > {out}"), ("P2", 255, "GRAYSCALE")),
    ("PPM plain", "c3.ppm", False, shell_maker("pnmtoplainpnm {m}/rgb.ppm > {out}"), ("P3", 255, "RGB")),
    ("PBM raw", "bw4.pbm", False, shell_maker("pamtopam < {m}/bw.pbm | pamtopnm > {out}"), ("P4", 1, "BLACKANDWHITE")),
    ("PGM raw", "g5.pgm", False, shell_maker("pamtopam < {m}/grey.pgm | pamtopnm > {out}"), ("P5", 255, "GRAYSCALE")),
    ("PPM raw", "c6.ppm", False, shell_maker("pamtopam < {m}/rgb.ppm | pamtopnm > {out}"), ("P6", 255, "RGB")),
    ("PGM plain maxval 1000", "g2k.pgm", False, shell_maker("pamdepth 1000 {m}/grey.pgm | pnmtoplainpnm > {out}"),
     ("P2", 1000, "GRAYSCALE")),
    ("PGM raw maxval 1000", "g5k.pgm", False, shell_maker("pamdepth 1000 {m}/grey.pgm > {out}"),
     ("P5", 1000, "GRAYSCALE")),
    ("PGM raw maxval 15", "g515.pgm", False, shell_maker("pamdepth 15 {m}/grey.pgm > {out}"), ("P5", 15, "GRAYSCALE")),
    ("PGM raw maxval 65535", "g516.pgm", False, shell_maker("pamtopnm {m}/grey16.pam > {out}"),
     ("P5", 65535, "GRAYSCALE")),
    ("PPM raw maxval 65535", "c616.ppm", False, shell_maker("pamtopnm {m}/rgb16.pam > {out}"), ("P6", 65535, "RGB")),
    ("PPM plain maxval 65535", "c316.ppm", False, shell_maker("pamtopnm {m}/rgb16.pam | pnmtoplainpnm > {out}"),
     ("P3", 65535, "RGB")),
    ("PPM raw maxval 1000", "c6k.ppm", False, shell_maker("pamdepth 1000 {m}/rgb.ppm > {out}"), ("P6", 1000, "RGB")),
    ("PAM BLACKANDWHITE", "bw.pam", False, shell_maker("pamtopam < {m}/bw.pbm > {out}"), ("P7", 1, "BLACKANDWHITE")),
    ("PAM GRAYSCALE", "g.pam", False, shell_maker("pamtopam < {m}/grey.pgm > {out}"), ("P7", 255, "GRAYSCALE")),
    ("PAM RGB", "c.pam", False, shell_maker("pamtopam < {m}/rgb.ppm > {out}"), ("P7", 255, "RGB")),
    ("PAM BLACKANDWHITE_ALPHA", "bwa.pam", False, shell_maker("pamtopam < {m}/bwa.pam > {out}"),
     ("P7", 1, "BLACKANDWHITE_ALPHA")),
    ("PAM GRAYSCALE_ALPHA", "ga.pam", False, shell_maker(IM + " {m}/greya.pam pam:{out}"),
     ("P7", 255, "GRAYSCALE_ALPHA")),
    ("PAM RGB_ALPHA", "ca.pam", False, shell_maker(IM + " {m}/rgba.png pam:{out}"), ("P7", 255, "RGB_ALPHA")),
    ("PAM RGB_ALPHA maxval 65535", "ca16.pam", False, shell_maker("pamtopam < {m}/rgba16.pam > {out}"),
     ("P7", 65535, "RGB_ALPHA")),
]
# (name, file name, palette image, maker, (bits per pixel, planes))
PCX_SOURCES = [
    ("PCX 24-bit", "c24.pcx", False, shell_maker("ppmtopcx -24bit {m}/rgb.ppm > {out}"), (8, 3)),
    ("PCX 8-bit palette", "p8.pcx", True, shell_maker("ppmtopcx -8bit {m}/rgb.ppm > {out}"), (8, 1)),
    ("PCX 4-bit palette", "p4.pcx", True, shell_maker("pngtopam {m}/p4.png | ppmtopcx -packed > {out}"), (4, 1)),
]


def layout_of(data):
    """What the file's bytes say of its layout, in the terms of its table."""
    kind = format_of_bytes(data)
    if kind == "PNG":
        return png_layout(data)
    if kind == "TIFF":
        return tiff_tags(data)
    if kind == "PCX":
        return pcx_layout(data)
    image = Netpbm(data)
    return image.magic, image.maxval, image.tupltype


def holds(layout, wanted):
    if isinstance(wanted, dict):
        return all(layout.get(k) == v for k, v in wanted.items())
    return layout == wanted


SOURCES = PNG_SOURCES + TIFF_SOURCES + NETPBM_SOURCES + PCX_SOURCES


def oriented(rows, orientation):
    """The image a TIFF raster stands for under its Orientation tag."""
    h, w = len(rows), len(rows[0])
    at = {1: lambda x, y: rows[y][x], 2: lambda x, y: rows[y][w - 1 - x], 3: lambda x, y: rows[h - 1 - y][w - 1 - x],
          4: lambda x, y: rows[h - 1 - y][x], 5: lambda x, y: rows[x][y], 6: lambda x, y: rows[h - 1 - x][y],
          7: lambda x, y: rows[h - 1 - x][w - 1 - y], 8: lambda x, y: rows[x][w - 1 - y]}[orientation]
    width, height = (w, h) if orientation <= 4 else (h, w)
    return [[at(x, y) for x in range(width)] for y in range(height)]


def clipped_line(crop):
    return "Clipping from (%d,%d) to (%d,%d)" % crop


# A source ImageMagick 6.9.11 reads otherwise than netpbm, Pillow and libvips do: it takes a 2- or
# 4-bit MinIsWhite grey TIFF for MinIsBlack (1 and 8 bits it reads right), and so sees it inverted.
READ_BY_NETPBM = {"g4mw.tif"}


def reference(path, palette):
    """What the program must make of a source: (rows as a peer decodes them, ink mask, crop). TIFF
    files are decoded by ImageMagick: tifftopnm can't read grey with alpha, nor read planar or tiled
    files row by row, and without -byrow it turns Orientation 5 to 8 wrongly (it warns so itself).
    A TIFF's raster is turned here by its Orientation, which must agree with ImageMagick's turning."""
    with open(path, "rb") as f:
        data = f.read()
    if format_of_bytes(data) != "TIFF" or os.path.basename(path) in READ_BY_NETPBM:
        rows = read_with_netpbm(path)
    else:
        rows = read_with_imagemagick(path, orient=True)
        turned = oriented(read_with_imagemagick(path), tiff_tags(data).get("orientation", [1])[0])
        if turned != rows:
            raise AssertionError(f"{path}: ImageMagick turns the raster otherwise than its Orientation says")
    if palette:
        mask, crop = classify_by_first_pixel(rows)
    else:
        mask, crop = classify_by_lightness(rows)
    return rows, mask, crop


def ink_of_pbm(data):
    """The ink mask of our PBM output, which must be P4 with nothing after its raster."""
    image = Netpbm(data)
    if image.magic != "P4" or image.trailing:
        raise AssertionError(f"not a whole P4 file: {image.magic}, {image.trailing} bytes after the raster")
    return [[t == (0,) for t in row] for row in image.rows]


# ---------------------------------------------------------------------------------------------
# Outputs.

PAPER, INK, THIRD = (250, 240, 200, 255), (20, 30, 120, 255), (0, 200, 0, 255)
LIGHT_GREY, DARK_GREY = (200, 200, 200, 255), (60, 60, 60, 255)


def two_colour_palette(paper, ink):
    """A Pillow maker: the drawing's white as `paper`, its black as `ink`, the rest one third colour,
    the paper's index last."""
    def convert(opaque, _):
        rows = [[paper if p == WHITE else ink if p == BLACK else THIRD for p in row] for row in opaque]
        return palette_image(rows, [THIRD, ink, paper])
    return pillow_maker(convert)


ROUND_TRIP_MAKERS = {
    "rgb8.png": pillow_maker(pillow_from("RGB")),
    "colours.png": two_colour_palette(PAPER, INK),
    "see-through.png": two_colour_palette(PAPER[:3] + (0,), INK[:3] + (200,)),
    "greys.png": two_colour_palette(LIGHT_GREY, DARK_GREY),
    "colours.tif": two_colour_palette(PAPER, INK),
    "c24.pcx": shell_maker("ppmtopcx -24bit {m}/rgb.ppm > {out}"),
}
EVERY_OUTPUT = (".pcx", ".pbm", ".pgm", ".ppm", ".pnm", ".pam", ".png", ".tif")
# (source, palette image, (paper, ink) as the source holds them, None when judged by lightness;
# the outputs made of it)
ROUND_TRIP_SOURCES = [
    ("rgb8.png", False, None, EVERY_OUTPUT),
    ("colours.png", True, (PAPER, INK), EVERY_OUTPUT),
    ("see-through.png", True, (PAPER[:3] + (0,), INK[:3] + (200,)), EVERY_OUTPUT),
    ("greys.png", True, (LIGHT_GREY, DARK_GREY), (".pam", ".pgm", ".png")),
    ("colours.tif", True, (PAPER, INK), (".ppm", ".png")),  # its palette holds 16 bits a sample
    ("c24.pcx", False, None, (".pcx",)),
]
FORMAT_NAMES = {".pcx": "PCX", ".pbm": "PBM", ".pgm": "PGM", ".ppm": "PPM", ".pnm": "PNM", ".pam": "PAM",
                ".png": "PNG", ".tif": "TIFF"}
# What a peer can't read at all.
PEER_LIMITS = {
    ("pillow", ".pam"),  # Pillow 9.4 has no PAM reader: "cannot identify image file"
}


def written_colours(colours, extension):
    """The paper and ink an output must show: black on white for an image judged by lightness and
    where the format holds no colours; colours over white where it holds no alpha."""
    if colours is None or extension in (".pbm", ".pgm", ".tif"):
        return WHITE, BLACK
    if extension in (".png", ".pam"):
        return colours
    return tuple(tuple(over_white(c, colour[3]) for c in colour[:3]) + (255,) for colour in colours)


def netpbm_layout(extension, paper, ink):
    """(magic, maxval, tuple type) of our Netpbm output."""
    black_on_white = (paper, ink) == (WHITE, BLACK)
    if extension == ".pam":
        if black_on_white:
            return "P7", 1, "BLACKANDWHITE"
        greys = all(c[0] == c[1] == c[2] for c in (paper, ink))
        alpha = "_ALPHA" if paper[3] != 255 or ink[3] != 255 else ""
        return "P7", 255, ("GRAYSCALE" if greys else "RGB") + alpha
    if extension == ".pnm":
        return ("P4", 1, "BLACKANDWHITE") if black_on_white else ("P6", 255, "RGB")
    return {".pbm": ("P4", 1, "BLACKANDWHITE"), ".pgm": ("P5", 255, "GRAYSCALE"), ".ppm": ("P6", 255, "RGB")}[extension]


def source_maker(file_name):
    return next(maker for _, name, _, maker, _ in SOURCES if name == file_name)


def grey_scan():
    """Rows of grey: strokes with anti-aliased edges in eleven greys (255 the paper), each grey
    reaching further out than the darker ones, so that each level gives its own crop."""
    greys = [0, 50, 99, 127, 128, 160, 199, 200, 230, 254]
    rows = [[255] * 48 for _ in range(32)]
    for k, g in enumerate(reversed(greys)):
        inset = k  # the lightest grey reaches the furthest
        for x in range(2 + inset, 46 - 2 * inset):
            rows[1 + inset][x] = g
            rows[30 - inset][x] = g
        for y in range(1 + inset, 31 - inset):
            rows[y][2 + inset] = g
    for x in range(14, 30):  # the core stroke, black, light enough that Otsu's level is 161
        for y in range(12, 14):
            rows[y][x] = 0
    return rows


def rgba_of_greys(rows):
    return [[grey(v) for v in row] for row in rows]


def one_row_png(depth, pixels, colour_type=0, transparent=None):
    """A PNG of one row of pixels (tuples of samples, or grey samples) at the bit depth, with the
    tRNS of the `transparent` pixel's samples."""
    samples = [s for p in pixels for s in (p if isinstance(p, tuple) else (p,))]
    bits = "".join(format(s, f"0{depth}b") for s in samples)
    bits += "0" * (-len(bits) % 8)
    raw = bytes(int(bits[i:i + 8], 2) for i in range(0, len(bits), 8))
    trns = b"" if transparent is None else png_chunk(b"tRNS", struct.pack(f">{len(transparent)}H", *transparent))
    ihdr = struct.pack(">IIBBBBB", len(pixels), 1, depth, colour_type, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", ihdr) + trns
            + png_chunk(b"IDAT", zlib.compress(b"\0" + raw)) + png_chunk(b"IEND", b""))


def grey_tiff(width, height, pixels, *extra):
    """An uncompressed 8-bit grey TIFF of one strip, its IFD holding the (tag, type, count, value)
    entries of `extra` too (values of 4 bytes at most)."""
    entries = sorted([(256, 3, 1, width), (257, 3, 1, height), (258, 3, 1, 8), (259, 3, 1, 1), (262, 3, 1, 1),
                      (273, 4, 1, 0), (277, 3, 1, 1), (278, 3, 1, height), (279, 4, 1, len(pixels)), *extra])
    raster_at = 8 + 2 + 12 * len(entries) + 4
    ifd = struct.pack("<H", len(entries))
    for tag, kind, count, value in entries:
        value = raster_at if tag == 273 else value
        ifd += struct.pack("<HHI", tag, kind, count) + (struct.pack("<HH", value, 0) if kind == 3 else
                                                         struct.pack("<I", value))
    return b"II*\0" + struct.pack("<I", 8) + ifd + struct.pack("<I", 0) + bytes(pixels)


class Fixtures:
    """The masters and the sources, made once for every test in a directory of their own."""
    dir = None

    @classmethod
    def make(cls):
        cls.dir = tempfile.mkdtemp(prefix="quarvel-formats-")
        os.mkdir(f"{cls.dir}/masters")
        write_masters(f"{cls.dir}/masters")

    @classmethod
    def source(cls, name, maker):
        path = f"{cls.dir}/{name}"
        if not os.path.exists(path):
            maker(f"{cls.dir}/masters", path)
        return path


class Formats(support.ScratchTest):
    @classmethod
    def setUpClass(cls):
        Fixtures.make()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(Fixtures.dir)

    def run_program(self, *args):
        done = subprocess.run([PROGRAM, *args], cwd=self.dir, stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=support.HANG_LIMIT)
        return done.returncode, done.stdout.decode(errors="replace"), done.stderr.decode(errors="replace")

    def reduce(self, source, output, *size):
        status, out, err = self.run_program(source, output, "-v", *size)
        self.assertEqual((status, err), (0, ""), out)
        return out, self.read(output)

    def test_every_source_layout(self):
        # Each reduced at its crop's own size, which must give back the classified crop itself, and
        # at width 17, which must give the exact boxes' reduction of it.
        for name, file_name, palette, maker, layout in SOURCES:
            with self.subTest(name):
                source = Fixtures.source(file_name, maker)
                with open(source, "rb") as f:
                    data = f.read()
                self.assertTrue(holds(layout_of(data), layout),
                                f"the peer wrote another layout: {layout_of(data)}")
                rows, mask, crop = reference(source, palette)
                left, top, right, bottom = crop
                width, height = right - left + 1, bottom - top + 1
                out, whole = self.reduce(source, "whole.pbm", "--size", f"{width}x{height}")
                kind = format_of_bytes(data)
                self.assertIn(f"{kind} size:  {len(rows[0])}x{len(rows)}...decoding data.\n", out)
                self.assertIn(clipped_line(crop), out)
                self.assertIn("PBM file saved.\n", out)
                self.assertEqual(ink_of_pbm(whole), crop_rows(mask, crop), "the crop itself")
                _, small = self.reduce(source, "small.pbm", "--width", "17")
                small = ink_of_pbm(small)
                self.assertEqual(len(small[0]), 17)
                self.assertEqual(small, reduce_exact(crop_rows(mask, crop), 17, len(small)), "17 wide")

    def test_every_output_format_through_every_peer(self):
        # Each output of each source read by every peer that reads its format: all must see the
        # reduction in the colours meant, and the file's own bytes must hold the layout meant.
        for source_name, palette, colours, outputs in ROUND_TRIP_SOURCES:
            source = Fixtures.source(source_name, ROUND_TRIP_MAKERS[source_name])
            _, mask, crop = reference(source, palette)
            for extension in outputs:
                with self.subTest(f"{source_name} to {extension}"):
                    output = f"out{extension}"
                    out, data = self.reduce(source, output, "--width", "17")
                    height = int(out.split("(dimensions 17x")[1].split(")")[0])
                    paper, ink = written_colours(colours, extension)
                    # .pnm is written, and said, as PBM for black on white and PPM otherwise.
                    name = FORMAT_NAMES[extension]
                    if extension == ".pnm":
                        name = "PBM" if (paper, ink) == (WHITE, BLACK) else "PPM"
                    self.assertIn(f"{name} file saved.\n", out)
                    expected = [[ink if i else paper for i in row]
                                for row in reduce_exact(crop_rows(mask, crop), 17, height)]
                    self.assert_layout(extension, data, paper, ink, expected)
                    for peer in READERS:
                        if peer != "vips" or HAVE_VIPS:
                            self.assert_peer_sees(peer, extension, self.path(output), expected)

    def assert_layout(self, extension, data, paper, ink, expected):
        two = {paper: 0, ink: 1}
        if extension in (".pbm", ".pgm", ".ppm", ".pnm", ".pam"):
            image = Netpbm(data)
            self.assertEqual(image.trailing, 0, "bytes after the raster")
            self.assertEqual((image.magic, image.maxval, image.tupltype), netpbm_layout(extension, paper, ink))
        elif extension == ".png":
            chunks = dict(png_chunks(data))
            self.assertEqual(chunks["IHDR"][8:13], bytes([1, 3, 0, 0, 0]), "1-bit palette, not interlaced")
            self.assertEqual(chunks["PLTE"], bytes(paper[:3] + ink[:3]), "paper at index 0, ink at 1")
            opaque = paper[3] == ink[3] == 255
            self.assertEqual("tRNS" in chunks, not opaque)
            if not opaque:
                self.assertEqual(chunks["tRNS"] + b"\xff" * (2 - len(chunks["tRNS"])), bytes([paper[3], ink[3]]))
        elif extension == ".tif":
            tags = tiff_tags(data)
            self.assertEqual({k: tags.get(k) for k in ("bits", "compression", "photometric", "samples")},
                             {"bits": [1], "compression": [4], "photometric": [0], "samples": [1]})
            self.assertEqual(len(tags["strip_offsets"]), 1, "one strip")
        else:
            picture = support.read_pcx(data)
            self.assertEqual(pcx_layout(data), (8, 1))
            self.assertEqual(picture.palette[:6], bytes(paper[:3] + ink[:3]), "paper at index 0, ink at 1")
            self.assertEqual([list(picture.pixels[y * picture.width:(y + 1) * picture.width])
                              for y in range(picture.height)], [[two[p] for p in row] for row in expected])

    def assert_peer_sees(self, peer, extension, path, expected):
        if (peer, extension) in PEER_LIMITS:
            with self.assertRaises(support.PeerRefused, msg=f"{peer} reads {extension} after all"):
                READERS[peer](path)
            return
        try:
            seen = READERS[peer](path)
        except support.PeerRefused as e:
            self.fail(f"{peer} refused our {extension}: {e}")
        self.assertEqual(seen, expected, f"{peer} sees our {extension} otherwise")

    def test_the_output_format_is_chosen_by_extension_else_the_source(self):
        png = Fixtures.source("rgb8.png", ROUND_TRIP_MAKERS["rgb8.png"])
        tif = Fixtures.source("g4w.tif", source_maker("g4w.tif"))
        pgm = Fixtures.source("g5.pgm", source_maker("g5.pgm"))
        cases = [
            # (arguments, where the output goes, the format its bytes must be)
            ([png, "OUT.PNG"], "OUT.PNG", "PNG"),
            ([png, "out.Tiff"], "out.Tiff", "TIFF"),
            ([png, "out.TIF"], "out.TIF", "TIFF"),
            ([png, "out.Pam"], "out.Pam", "PAM"),
            ([png, "out.Pcx"], "out.Pcx", "PCX"),
            ([png, "out.dat"], "out.dat", "PNG"),
            ([tif, "out"], "out", "TIFF"),
            ([pgm, "out.pgm.old"], "out.pgm.old", "PGM"),
            ([png, "-"], None, "PNG"),
            ([tif, "-"], None, "TIFF"),
            ([png, "out.png", "--format", "tiff"], "out.png", "TIFF"),
            ([tif, "-", "--format", "pbm"], None, "PBM"),
            ([pgm, "out.tif", "--format", "ppm"], "out.tif", "PPM"),
        ]
        for args, output, kind in cases:
            with self.subTest(" ".join(os.path.basename(a) for a in args)):
                done = subprocess.run([PROGRAM, *args, "--width", "17", "-v"], cwd=self.dir, capture_output=True,
                                      timeout=support.HANG_LIMIT)
                self.assertEqual(done.returncode, 0, done.stderr)
                progress = (done.stderr if output is None else done.stdout).decode()
                data = done.stdout if output is None else self.read(output)
                self.assertEqual(format_of_bytes(data), kind)
                self.assertTrue(progress.endswith(f"{kind} file saved.\n"), progress)
                self.assertEqual(sorted(os.listdir(self.dir)), [] if output is None else [output])
                if output:
                    os.remove(self.path(output))
        # A batch writes each source's own format under its own name, or, with --format, that
        # format under that format's extension.
        for extra, names, kinds in (([], ["g4w.tif", "rgb8.png"], ["TIFF", "PNG"]),
                                    (["--format", "ppm"], ["g4w.ppm", "rgb8.ppm"], ["PPM", "PPM"])):
            with self.subTest(f"a batch {' '.join(extra)}"):
                batch = self.path("batch" + "".join(extra))
                os.mkdir(batch)
                status, out, err = self.run_program("--width", "17", "-d", batch, *extra, png, tif)
                self.assertEqual((status, err), (0, ""))
                self.assertEqual(sorted(os.listdir(batch)), names)
                with open(os.path.join(batch, names[0]), "rb") as f0, open(os.path.join(batch, names[1]), "rb") as f1:
                    self.assertEqual([format_of_bytes(f0.read()), format_of_bytes(f1.read())], kinds)

    def test_line_art_on_a_transparent_page_stays_transparent(self):
        # RGBA strokes on a page whose first pixel is transparent: the paper keeps that alpha where
        # the format holds alpha, and is white where it doesn't; an opaque page stays opaque.
        Image = support.pillow()
        for page, paper_alpha in (((0, 0, 0, 0), 0), ((255, 255, 255, 255), 255)):
            with self.subTest(page=page):
                drawing = Image.new("RGBA", (40, 30), page)
                for x in range(5, 36):
                    drawing.putpixel((x, 5 + (x - 5) * 20 // 30), (10, 10, 10, 255))
                drawing.save(self.path("page.png"))
                self.reduce("page.png", "out.png", "--width", "10")
                with Image.open(self.path("out.png")) as out:
                    self.assertEqual(out.mode, "P")
                    self.assertEqual(out.getpalette()[:6], [255, 255, 255, 0, 0, 0])
                    if paper_alpha == 0:
                        self.assertEqual(out.info.get("transparency"), 0, "the paper's entry is transparent")
                    else:
                        self.assertNotIn("transparency", out.info)
                _, pam = self.reduce("page.png", "out.pam", "--width", "10")
                self.assertIn(b"TUPLTYPE GRAYSCALE_ALPHA" if paper_alpha == 0 else b"TUPLTYPE BLACKANDWHITE", pam)
                _, ppm = self.reduce("page.png", "out.ppm", "--width", "10")
                self.assertEqual(Netpbm(ppm).rows[0][-1][:3], (255, 255, 255))

    def test_threshold_levels(self):
        # A grey scan whose eleven greys lie either side of each level asked for: every level gives
        # another crop, and each must give exactly the pixels below it.
        scan = Fixtures.source("scan.pgm", lambda m, out: write_netpbm(out, grey_scan(), "pgm"))
        levels = [l for row in grey_scan() for l in row]
        # (arguments, the level they stand for, levels that must give another crop)
        cases = [([], 128, (127, 129)), (["--threshold", "200"], 200, (199, 201)),
                 (["--threshold", "50%"], 128, (127,)), (["--threshold", "39%"], 100, (99,)),
                 (["--threshold", "auto"], otsu(levels), (otsu(levels) - 1, 128, 200)),
                 (["--threshold", "256"], 256, (255,))]
        for args, level, others in cases:
            with self.subTest(" ".join(args) or "default"):
                mask, crop = classify_by_lightness(rgba_of_greys(grey_scan()), level)
                for other in others:
                    self.assertNotEqual(classify_by_lightness(rgba_of_greys(grey_scan()), other)[1], crop,
                                        f"the scan tells {level} from {other}")
                self.assert_reduces_to(scan, args, mask, crop)

    def test_threshold_on_palette_images(self):
        # With a level, a palette image's entries are judged by their lightness: all its dark colours
        # are ink, and a drawing whose last pixel is not its first can be read; it is written black
        # on white. Without one, that drawing can't be classified.
        p8 = Fixtures.source("p8.png", source_maker("p8.png"))
        dark_end = Fixtures.source("dark-end.png", lambda m, out: pillow_palette(8)(
            [row[:-1] + [BLACK] if y == HEIGHT - 1 else row for y, row in enumerate(drawing())], None).save(out))
        for source in (p8, dark_end):
            with self.subTest(os.path.basename(source)):
                rows = read_with_netpbm(source)
                mask, crop = classify_by_lightness(rows, 128)
                self.assert_reduces_to(source, ["--threshold", "128"], mask, crop)
                _, data = self.reduce(source, "colours.ppm", "--threshold", "128", "--width", "17")
                self.assertEqual({p for row in Netpbm(data).rgba() for p in row}, {WHITE, BLACK})
        status, out, err = self.run_program(dark_end, "out.pbm", "--width", "17")
        self.assertEqual((status, err.startswith(f"{dark_end}: Unable to determine foreground/background")),
                         (1, True), err)
        self.assertFalse(os.path.exists(self.path("out.pbm")))

    def test_samples_brought_to_8_bits(self):
        # A first pixel that must be ink, then paper and pixels just on the paper's side of the
        # level: the crop is the first pixel alone. Each file is named .pcx, which the format is not
        # found from. (name, the file, the level's arguments)
        cases = [
            ("PGM maxval 1000, rounded", b"P5 3 1 1000\n" + struct.pack(">3H", 498, 1000, 500), []),
            ("PGM maxval 65535, the high byte", b"P5 3 1 65535\n" + struct.pack(">3H", 0xC7FF, 0xFFFF, 0xC800),
             ["--threshold", "200"]),
            ("PGM maxval 15, scaled", b"P5 3 1 15\n" + bytes([7, 15, 8]), ["--threshold", "130"]),
            ("PNG grey 2-bit, scaled", one_row_png(2, [1, 3, 2]), ["--threshold", "150"]),
            ("PNG grey 16-bit, the high byte", one_row_png(16, [0xC7FF, 0xFFFF, 0xC800]), ["--threshold", "200"]),
            # tRNS matches all 16 bits: 0x00FF is opaque black, though its high byte is tRNS's.
            ("PNG grey 16-bit tRNS", one_row_png(16, [0x00FF, 0, 0], transparent=(0,)), []),
            ("PNG RGB 16-bit tRNS", one_row_png(16, [(0, 0, 0xFF), (0, 0, 0), (0, 0, 0)], colour_type=2,
                                                transparent=(0, 0, 0)), []),
            ("PPM lightness rounded", b"P6 3 1 255\n" + bytes([127, 127, 127, 255, 255, 255, *EDGE[:3]]), []),
            ("PAM alpha over white, rounded", b"P7\nWIDTH 4\nHEIGHT 1\nDEPTH 2\nMAXVAL 255\n"
             b"TUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n" + bytes([0, 128, 0, 0, 0, 127, 1, 128]), []),
        ]
        for name, data, args in cases:
            with self.subTest(name):
                self.write("samples.pcx", data)
                status, out, err = self.run_program("samples.pcx", "out.pbm", "--size", "1x1", "-v", *args)
                self.assertEqual((status, err), (0, ""))
                self.assertIn(clipped_line((0, 0, 0, 0)), out)

    def assert_reduces_to(self, source, args, mask, crop):
        left, top, right, bottom = crop
        out, whole = self.reduce(source, "whole.pbm", "--size", f"{right - left + 1}x{bottom - top + 1}", *args)
        self.assertIn(clipped_line(crop), out)
        self.assertEqual(ink_of_pbm(whole), crop_rows(mask, crop))

    def test_unreadable_sources_say_why_in_one_line(self):
        png = Fixtures.source("rgb8.png", ROUND_TRIP_MAKERS["rgb8.png"])
        with open(png, "rb") as f:
            whole = f.read()
        side = 2 ** 31 - 1
        cases = [
            ("truncated.png", whole[:len(whole) // 2], "is damaged"),
            ("huge.png", with_ihdr(whole, side, side), "claims 2147483647x2147483647 pixels"),
            ("huge-grey.png", with_ihdr(whole, side, side, colour_type=0), "claims 2147483647x2147483647 pixels"),
            ("garbage.tif", b"II*\0\x08\0\0\0" + bytes(range(200, 256)) * 4, None),
            ("no-height.pbm", b"P4\n17\n", "height is missing or malformed"),
        ]
        for name, data, words in cases:
            with self.subTest(name):
                self.write(name, data)
                before = support.listing(self.dir)
                status, out, err = self.run_program(name, "out.png", "--width", "17")
                self.assertEqual(status, 1)
                self.assertEqual(err.count("\n"), 1, err)
                self.assertTrue(err.startswith(f"{name}: ") and err.endswith(".\n"), err)
                self.assertIn(name, err[len(name) + 2:], "the line names the file")
                if words:
                    self.assertIn(words, err)
                for library_words in ("libpng", "libtiff", "TIFFRead", "TIFFFetch", "arning", "Error:"):
                    self.assertNotIn(library_words, err + out)
                self.assertEqual(support.listing(self.dir), before, "nothing written")
                self.assertEqual(support.temporaries(self.dir), [])

    def test_library_warnings_stay_unsaid(self):
        # libtiff warns of a tag it doesn't know, and of an ASCII value without its null byte, as
        # tifftopnm shows; the program reads the file and says nothing of them.
        pixels = [255] * 32
        pixels[9] = pixels[10] = 0
        self.write("warned.tif", grey_tiff(8, 4, pixels, (65000, 2, 4, int.from_bytes(b"abcd", "little"))))
        warnings = subprocess.run(["tifftopnm", "warned.tif"], cwd=self.dir, capture_output=True).stderr.decode()
        self.assertIn("Unknown field with tag 65000", warnings)
        self.assertIn("does not end in null byte", warnings)
        status, out, err = self.run_program("warned.tif", "out.pbm", "--size", "2x1", "-v")
        self.assertEqual((status, err), (0, ""))
        self.assertIn(clipped_line((1, 1, 2, 1)), out)
        self.assertEqual(ink_of_pbm(self.read("out.pbm")), [[True, True]])

    def test_the_dialogue_on_a_png(self):
        png = Fixtures.source("rgb8.png", ROUND_TRIP_MAKERS["rgb8.png"])
        shutil.copy(png, self.path("in.png"))
        done = support.run_piped(PROGRAM, self.dir, b"in.png\nout.png\ny\nw\n20\n")
        self.assertEqual((done.returncode, done.stderr), (0, b""))
        self.assertEqual(done.stdout.decode(),
                         "Welcome to the Quarvel v1.0\n"
                         "Enter source PCX filename:  Enter output PCX filename:  "
                         "Do you wish to maintain the aspect ratio (Y/n)? \n"
                         "Scale by (w)idth or (H)eight? \n"
                         "Enter output width (in pixels):  \n"
                         "PNG size:  61x43...decoding data.\n"
                         "Clipping bitmap...\n"
                         "Clipping from (2,4) to (57,40)\n"
                         "Scaling bitmap...\n"
                         "Encoding bitmap data (dimensions 20x13) to out.png.\n"
                         "PNG file saved.\n"
                         "Thank you for using Quarvel v1.0\n")
        # The very file the command line writes with the dialogue's boxes.
        status, _, err = self.run_program("in.png", "cli.png", "--width", "20", "--dialogue-boxes")
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(self.read("out.png"), self.read("cli.png"))
        self.assertEqual(png_layout(self.read("out.png")), (3, 1, False, False))


def main():
    global PROGRAM, SAMPLE, HAVE_VIPS
    PROGRAM, SAMPLE = support.arguments("PROGRAM", "SAMPLE")
    missing = [tool for tools in TOOLS.values() for tool in tools if not shutil.which(tool)]
    if support.pillow() is None:
        missing.append("Pillow")
    # Without libvips the rest still runs, its readings left out; under CI nothing may be missing.
    HAVE_VIPS = not any(tool in missing for tool in TOOLS["vips"])
    if any(tool not in TOOLS["vips"] for tool in missing) or (missing and os.environ.get("CI") == "true"):
        support.skip_script(f"{', '.join(missing)} not installed")
    if not HAVE_VIPS:
        print("libvips is not installed: its readings are left out")
    unittest.main(argv=[__file__])


if __name__ == "__main__":
    main()
