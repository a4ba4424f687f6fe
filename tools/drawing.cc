#include "drawing.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>

using quarvel::bitmap;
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

}  // namespace

void draw_line_drawing(bitmap& image, std::uint8_t ink) {
  canvas c(image, ink);
  const int w = image.width();
  const int h = image.height();
  const auto sx = [w](int x) { return x * w / 640; };
  const auto sy = [h](int y) { return y * h / 480; };

  // The frame, one pixel wide, and a title block in its lower right corner.
  const int left = sx(12), top = sy(40), right = sx(600), bottom = sy(455);
  c.line(left, top, right, top);
  c.line(right, top, right, bottom);
  c.line(right, bottom, left, bottom);
  c.line(left, bottom, left, top);
  c.line(sx(440), sy(400), right, sy(400));
  c.line(sx(440), sy(400), sx(440), bottom);

  // A fan of lines of one to three pixels.
  for (int i = 0; i <= 12; ++i) {
    const double a = std::numbers::pi / 2 * i / 12;
    const int length = sx(160);
    c.line(sx(40), sy(380), sx(40) + static_cast<int>(length * std::cos(a)),
           sy(380) - static_cast<int>(length * std::sin(a)), 1 + i % 3);
  }

  // Circles, concentric and apart.
  for (int r = 10; r <= 70; r += 15) c.circle(sx(330), sy(170), sx(r));
  c.circle(sx(520), sy(120), sx(40), 2);
  c.circle(sx(520), sy(120), sx(4), 3);

  // Hatching inside a box.
  const int hl = sx(400), ht = sy(230), hr = sx(580), hb = sy(370);
  c.line(hl, ht, hr, ht);
  c.line(hr, ht, hr, hb);
  c.line(hr, hb, hl, hb);
  c.line(hl, hb, hl, ht);
  for (int x = hl; x < hr + (hb - ht); x += sx(9) + 1) {
    const int x0 = std::min(x, hr), y0 = ht + (x - x0);
    const int y1 = std::min(hb, ht + (x - hl)), x1 = x - (y1 - ht);
    if (y0 <= hb && x1 >= hl) c.line(x0, y0, x1, y1);
  }

  // Rows of text-like marks in the title block and at the top.
  for (int row = 0; row < 3; ++row) {
    for (int ch = 0; ch < 16; ++ch) {
      const int x = sx(450) + ch * sx(9), y = sy(410) + row * sy(14);
      const int kind = (ch * 7 + row * 3) % 4;
      c.line(x, y, x, y + sy(8));
      if (kind & 1) c.line(x, y, x + sx(5), y);
      if (kind & 2) c.line(x, y + sy(8), x + sx(5), y + sy(4));
    }
  }
  for (int ch = 0; ch < 30; ++ch) {
    const int x = sx(30) + ch * sx(8), y = sy(60);
    c.line(x, y, x + sx(4), y + sy(10));
    if (ch % 3 != 0) c.line(x + sx(4), y, x, y + sy(10));
  }
}

bool make_sample_drawing(PCX& image, int width, int height) {
  PCX_header header = PCX_header::for_image(width, height);
  header.hdpi = 300;
  header.vdpi = 300;
  PCX_palette palette{};
  for (std::size_t i = 0; i < 256; ++i) {  // a grey ramp, with the two colours in use set apart
    palette[3 * i] = palette[3 * i + 1] = palette[3 * i + 2] = static_cast<std::uint8_t>(i);
  }
  palette[3 * sample_paper] = palette[3 * sample_paper + 1] = palette[3 * sample_paper + 2] = 255;
  palette[3 * sample_ink] = 20, palette[3 * sample_ink + 1] = 30, palette[3 * sample_ink + 2] = 120;

  if (image.initPCX(header, palette, sample_paper)) return false;
  draw_line_drawing(image, sample_ink);
  return true;
}
