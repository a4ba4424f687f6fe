#include "test_images.h"

#include <algorithm>

bitmap make_bitmap(int width, int height, const bytes& pixels) {
  bitmap b;
  b.width = width;
  b.height = height;
  b.data = pixels;
  return b;
}

PCX_header make_header(int width, int height, int bytes_per_line) {
  PCX_header h;
  h.manufacturer = 10;
  h.version = 5;
  h.encoding = 1;
  h.bits_per_pixel = 8;
  h.xmax = static_cast<std::uint16_t>(width - 1);
  h.ymax = static_cast<std::uint16_t>(height - 1);
  h.nplanes = 1;
  h.bytes_per_line = static_cast<std::uint16_t>(bytes_per_line < 0 ? width : bytes_per_line);
  h.palette_info = 1;
  return h;
}

PCX_palette make_palette() {
  PCX_palette p;
  for (std::size_t i = 0; i < 256; ++i) {
    p[3 * i] = static_cast<std::uint8_t>(i);
    p[3 * i + 1] = static_cast<std::uint8_t>(255 - i);
    p[3 * i + 2] = static_cast<std::uint8_t>(i ^ 0x5A);
  }
  return p;
}

bytes make_file(const PCX_header& header, const bytes& stream, bool with_marker) {
  const auto raw = header.serialize();
  const PCX_palette palette = make_palette();
  bytes file(raw.size() + stream.size() + (with_marker ? 1 : 0) + palette.size());
  auto at = std::copy(raw.begin(), raw.end(), file.begin());
  at = std::copy(stream.begin(), stream.end(), at);
  if (with_marker) *at++ = pcx_palette_marker;
  std::copy(palette.begin(), palette.end(), at);
  return file;
}
