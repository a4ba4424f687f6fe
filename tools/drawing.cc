#include "drawing.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <numbers>
#include <utility>
#include <vector>

using quarvel::bitmap;
using quarvel::errc;
using quarvel::error;
using quarvel::pcx_layout;
using quarvel::pcx_palette_marker;
using quarvel::pcx_uncompressed;
using quarvel::result;
using quarvel::PCX;
using quarvel::PCX_header;
using quarvel::PCX_palette;

namespace {

class canvas {
 public:
  canvas(bitmap& image, std::uint8_t ink) : image_(image), ink_(ink) {}

  void dot(int x, int y, int thickness) {
    for (int dy = 0; dy < thickness; ++dy) {
      for (int dx = 0; dx < thickness; ++dx) set(x + dx, y + dy);
    }
  }

  void line(int x0, int y0, int x1, int y1, int thickness = 1) {
    const int dx = std::abs(x1 - x0);
    const int dy = -std::abs(y1 - y0);
    const int sx = x0 < x1 ? 1 : -1;
    const int sy = y0 < y1 ? 1 : -1;
    int err = dx + dy;
    while (true) {
      dot(x0, y0, thickness);
      if (x0 == x1 && y0 == y1) return;
      const int e2 = 2 * err;
      if (e2 >= dy) err += dy, x0 += sx;
      if (e2 <= dx) err += dx, y0 += sy;
    }
  }

  void circle(int cx, int cy, int r, int thickness = 1) {
    const int steps = 8 * r + 8;
    for (int i = 0; i < steps; ++i) {
      const double a = 2 * std::numbers::pi * i / steps;
      dot(cx + static_cast<int>(std::lround(r * std::cos(a))),
          cy + static_cast<int>(std::lround(r * std::sin(a))), thickness);
    }
  }

 private:
  void set(int x, int y) {
    if (x < 0 || y < 0 || x >= image_.width() || y >= image_.height()) return;
    image_.row(y)[x] = ink_;
  }

  bitmap& image_;
  std::uint8_t ink_;
};

// Where a copy of the drawing goes: the rectangle its 640 x 480 units are scaled to, and how much
// wider than the drawing's own its strokes are (three pixels at most).
struct placement {
  int left, top, width, height;
  int weight = 0;

  int x(int u) const { return left + size_x(u); }
  int y(int u) const { return top + size_y(u); }
  int size_x(int u) const { return u * width / 640; }
  int size_y(int u) const { return u * height / 480; }
  int stroke(int thickness) const { return std::min(thickness + weight, 3); }
};

void draw_copy(canvas& c, const placement& p) {
  const auto sx = [&p](int x) { return p.x(x); };
  const auto sy = [&p](int y) { return p.y(y); };
  const auto wx = [&p](int x) { return p.size_x(x); };
  const auto wy = [&p](int y) { return p.size_y(y); };
  const int one = p.stroke(1);

  // The frame, of the thinnest stroke, and a title block in its lower right corner.
  const int left = sx(12), top = sy(40), right = sx(600), bottom = sy(455);
  c.line(left, top, right, top, one);
  c.line(right, top, right, bottom, one);
  c.line(right, bottom, left, bottom, one);
  c.line(left, bottom, left, top, one);
  c.line(sx(440), sy(400), right, sy(400), one);
  c.line(sx(440), sy(400), sx(440), bottom, one);

  // A fan of lines of one to three pixels.
  for (int i = 0; i <= 12; ++i) {
    const double a = std::numbers::pi / 2 * i / 12;
    const int length = wx(160);
    c.line(sx(40), sy(380), sx(40) + static_cast<int>(length * std::cos(a)),
           sy(380) - static_cast<int>(length * std::sin(a)), p.stroke(1 + i % 3));
  }

  // Circles, concentric and apart.
  for (int r = 10; r <= 70; r += 15) c.circle(sx(330), sy(170), wx(r), one);
  c.circle(sx(520), sy(120), wx(40), p.stroke(2));
  c.circle(sx(520), sy(120), wx(4), p.stroke(3));

  // Hatching inside a box.
  const int hl = sx(400), ht = sy(230), hr = sx(580), hb = sy(370);
  c.line(hl, ht, hr, ht, one);
  c.line(hr, ht, hr, hb, one);
  c.line(hr, hb, hl, hb, one);
  c.line(hl, hb, hl, ht, one);
  for (int x = hl; x < hr + (hb - ht); x += wx(9) + 1) {
    const int x0 = std::min(x, hr), y0 = ht + (x - x0);
    const int y1 = std::min(hb, ht + (x - hl)), x1 = x - (y1 - ht);
    if (y0 <= hb && x1 >= hl) c.line(x0, y0, x1, y1, one);
  }

  // Rows of text-like marks in the title block and at the top.
  for (int row = 0; row < 3; ++row) {
    for (int ch = 0; ch < 16; ++ch) {
      const int x = sx(450) + ch * wx(9), y = sy(410) + row * wy(14);
      const int kind = (ch * 7 + row * 3) % 4;
      c.line(x, y, x, y + wy(8), one);
      if (kind & 1) c.line(x, y, x + wx(5), y, one);
      if (kind & 2) c.line(x, y + wy(8), x + wx(5), y + wy(4), one);
    }
  }
  for (int ch = 0; ch < 30; ++ch) {
    const int x = sx(30) + ch * wx(8), y = sy(60);
    c.line(x, y, x + wx(4), y + wy(10), one);
    if (ch % 3 != 0) c.line(x + wx(4), y, x, y + wy(10), one);
  }
}

}  // namespace

void draw_line_drawing(bitmap& image, std::uint8_t ink, int density) {
  canvas c(image, ink);
  const placement sheet{0, 0, image.width(), image.height()};
  draw_copy(c, sheet);
  if (density <= 1) return;
  // The copies share the frame's inside, cell edges rounded down.
  const int left = sheet.x(12), top = sheet.y(40);
  const std::int64_t across = sheet.x(600) - left, down = sheet.y(455) - top;
  const auto edge = [density](int from, std::int64_t span, int i) {
    return from + static_cast<int>(span * i / density);
  };
  for (int j = 0; j < density; ++j) {
    for (int i = 0; i < density; ++i) {
      const int x = edge(left, across, i), y = edge(top, down, j);
      draw_copy(c, {x, y, edge(left, across, i + 1) - x, edge(top, down, j + 1) - y, (i + j) % 3});
    }
  }
}

namespace {

PCX_palette sample_palette() {
  PCX_palette palette{};
  for (std::size_t i = 0; i < 256; ++i) {  // a grey ramp, with the two colours in use set apart
    palette[3 * i] = palette[3 * i + 1] = palette[3 * i + 2] = static_cast<std::uint8_t>(i);
  }
  palette[3 * sample_paper] = palette[3 * sample_paper + 1] = palette[3 * sample_paper + 2] = 255;
  palette[3 * sample_ink] = 20, palette[3 * sample_ink + 1] = 30, palette[3 * sample_ink + 2] = 120;
  return palette;
}

// The header's 16 colours for a layout of fewer bits: a grey ramp, paper white and ink dark blue.
std::array<std::uint8_t, 48> sample_colormap(layout_colours colours) {
  std::array<std::uint8_t, 48> map{};
  for (std::size_t i = 0; i < 16; ++i) map[3 * i] = map[3 * i + 1] = map[3 * i + 2] = static_cast<std::uint8_t>(17 * i);
  const std::size_t paper = 3 * std::size_t{colours.paper}, ink = 3 * std::size_t{colours.ink};
  map[paper] = map[paper + 1] = map[paper + 2] = 255;
  map[ink] = 20, map[ink + 1] = 30, map[ink + 2] = 120;
  return map;
}

// The threshold of an 8 x 8 ordered dither (Bayer's matrix) at a pixel, 0 to 63: each bit of the
// column and row below the one before it gives a base-4 digit, 2 (x xor y) + y, less significant.
int dither_threshold(int x, int y) {
  int threshold = 0;
  for (int bit = 0; bit < 3; ++bit) threshold = 4 * threshold + 2 * ((x ^ y) >> bit & 1) + (y >> bit & 1);
  return threshold;
}

// Inside the frame, a ramp from grey 216 at its top left to 56 at its bottom right under the
// strokes, dithered: paper where the grey lies above the pixel's threshold (scaled to 0..255),
// else ink. The pattern repeats every 8 pixels while the grey stays in one step of 4, so that a
// row's bytes repeat for dozens of bytes at a time, most of them neither 0x00 nor 0xFF.
void halftone(bitmap& image, layout_colours colours) {
  const placement sheet{0, 0, image.width(), image.height()};
  const int left = sheet.x(12), top = sheet.y(40), right = sheet.x(600), bottom = sheet.y(455);
  const std::int64_t span = std::max(1, (right - left) + (bottom - top));
  for (int y = top; y <= bottom; ++y) {
    std::uint8_t* row = image.row(y);
    for (int x = left; x <= right; ++x) {
      if (row[x] == colours.ink) continue;
      const auto grey = 216 - 160 * ((x - left) + (y - top)) / span;
      row[x] = grey > 4 * dither_threshold(x, y) + 2 ? colours.paper : colours.ink;
    }
  }
}

// One plane's scan line of a row in a layout of fewer than 8 bits: bits of each index packed from
// the high end of each byte, the padding zero.
void pack_line(const std::uint8_t* row, int width, pcx_layout layout, int plane, std::uint8_t* line) {
  const int bits = layout.bits_per_pixel;
  const int mask = (1 << bits) - 1;
  for (int x = 0; x < width; ++x) {
    const int bit = x * bits;
    const int value = (row[x] >> (plane * bits)) & mask;
    line[bit / 8] = static_cast<std::uint8_t>(line[bit / 8] | value << (8 - bits - bit % 8));
  }
}

// Encoding 0: the header, each row's scan lines as they are, BytesPerLine bytes each, and the
// 8-bit layout's palette.
result<std::vector<std::uint8_t>> stored_file(const bitmap& image, const PCX_header& header, const PCX_palette& palette) {
  const pcx_layout layout{header.bits_per_pixel, header.nplanes};
  const std::int64_t bytes_per_line = (layout.line_bytes(image.width()) + 1) / 2 * 2;
  if (bytes_per_line > std::numeric_limits<std::uint16_t>::max()) {
    return error(errc::line_too_wide, {image.width(), bytes_per_line});
  }
  PCX_header written = header;
  written.encoding = pcx_uncompressed;
  written.bytes_per_line = static_cast<std::uint16_t>(bytes_per_line);
  const auto raw = written.serialize();
  const auto line_size = static_cast<std::size_t>(bytes_per_line);
  std::vector<std::uint8_t> file(raw.begin(), raw.end());
  file.reserve(file.size() + line_size * static_cast<std::size_t>(layout.planes * image.height()) + 1 + palette.size());
  for (int y = 0; y < image.height(); ++y) {
    for (int p = 0; p < layout.planes; ++p) {
      const std::size_t at = file.size();
      file.resize(at + line_size);
      if (layout.bits_per_pixel == 8) {
        std::copy_n(image.row(y), image.width(), file.begin() + static_cast<std::ptrdiff_t>(at));
      } else {
        pack_line(image.row(y), image.width(), layout, p, file.data() + at);
      }
    }
  }
  if (layout.has_palette_block()) {
    file.push_back(pcx_palette_marker);
    file.insert(file.end(), palette.begin(), palette.end());
  }
  return file;
}

}  // namespace

bool make_sample_drawing(PCX& image, int width, int height) {
  PCX_header header = PCX_header::for_image(width, height);
  header.hdpi = 300;
  header.vdpi = 300;
  if (!image.initPCX(header, sample_palette(), sample_paper).ok()) return false;
  draw_line_drawing(image, sample_ink);
  return true;
}

layout_colours colours_of(pcx_layout layout) {
  switch (layout.index_bits()) {
    case 1: return {1, 0};
    case 2: return {1, 2};  // 01 and 10
    case 3: return {5, 2};  // 101 and 010
    case 4: return {15, 4};
    default: return {sample_paper, sample_ink};
  }
}

result<drawing_file> make_drawing_file(int width, int height, const drawing_options& options) {
  const layout_colours colours = colours_of(options.layout);
  PCX_header header = PCX_header::for_image(width, height, options.layout);
  header.hdpi = 300;
  header.vdpi = 300;
  if (!options.layout.has_palette_block()) header.colormap = sample_colormap(colours);
  PCX image;
  if (const error failed = image.initPCX(header, sample_palette(), colours.paper); !failed.ok()) return failed;
  draw_line_drawing(image, colours.ink, options.density);
  if (options.halftone) halftone(image, colours);

  drawing_file made;
  made.ink_pixels = std::count(image.data().begin(), image.data().end(), colours.ink);
  result<std::vector<std::uint8_t>> bytes =
      options.stored ? stored_file(image, image.header(), image.palette()) : image.encode();
  if (!bytes.ok()) return bytes.failure();
  made.bytes = std::move(*bytes);
  return made;
}
