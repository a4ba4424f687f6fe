// Writes the fuzzer's seed corpus: small valid files in the layouts the decoder meets (with and
// without the palette marker, padded rows, runs across rows, placed away from 0) and damaged ones.
//
//   make_seeds DIR
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "quarvel/pcx.h"

using namespace quarvel;

namespace {

using bytes = std::vector<std::uint8_t>;

void write(const std::string& dir, const std::string& name, const bytes& file) {
  std::ofstream(dir + "/" + name, std::ios::binary)
      .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
}

// The file of a w x h drawing in the given layout, placed at (xmin, ymin): paper 0 with a diagonal
// of ink 1, and where the layout has room, a third colour and (8-bit) a value of 0xC0 and up.
bytes drawing(int w, int h, pcx_layout layout = {8, 1}, std::uint16_t xmin = 0, std::uint16_t ymin = 0) {
  PCX image;
  PCX_palette palette{};
  if (layout.has_palette_block()) {
    for (std::size_t i = 0; i < palette.size(); ++i) palette[i] = static_cast<std::uint8_t>(i * 7);
  }
  PCX_header header = PCX_header::for_image(w, h, layout);
  header.xmin = xmin;
  header.ymin = ymin;
  header.set_size(w, h);
  if (!image.initPCX(header, palette).ok()) std::exit(1);
  const int colours = 1 << layout.index_bits();
  for (int y = 1; y + 1 < h; ++y) {
    const int x = 1 + y * (w - 2) / h;
    image.row(y)[x] = 1;
    if (x + 1 < w - 1) image.row(y)[x + 1] = static_cast<std::uint8_t>(y % 3 ? 1 : 7 % colours);
  }
  if (w > 3 && h > 3) image.row(1)[2] = static_cast<std::uint8_t>(200 % colours);
  return *image.encode();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: make_seeds DIR\n";
    return 2;
  }
  const std::string dir = argv[1];
  for (const auto& [w, h] : {std::pair{1, 1}, {2, 1}, {3, 3}, {7, 5}, {16, 9}, {63, 2}, {130, 3}}) {
    const bytes file = drawing(w, h);
    const std::string name = std::to_string(w) + "x" + std::to_string(h);
    write(dir, name + ".pcx", file);

    bytes unmarked = file;  // the older layout: no marker before the palette
    unmarked.erase(unmarked.end() - pcx_palette_size - 1);
    write(dir, name + "-no-marker.pcx", unmarked);

    bytes cut = file;  // pixel data that runs into the palette
    cut.erase(cut.begin() + pcx_header_size, cut.begin() + pcx_header_size + 1);
    write(dir, name + "-cut.pcx", cut);
  }

  for (const pcx_layout layout : {pcx_layout{1, 1}, {2, 1}, {4, 1}, {1, 2}, {1, 3}, {1, 4}}) {
    write(dir, "13x5-" + std::to_string(layout.bits_per_pixel) + "x" + std::to_string(layout.planes) + ".pcx",
          drawing(13, 5, layout));
  }

  // An image placed at Xmin 10, Ymin 3; and one whose Xmin lies beyond its Xmax, read as Xmax + 1
  // wide, so near 65535 that its output's Xmax would not fit from there.
  write(dir, "16x9-placed.pcx", drawing(16, 9, {8, 1}, 10, 3));
  bytes beyond = drawing(16, 9);
  beyond[4] = 0xFA, beyond[5] = 0xFF;  // Xmin 65530
  write(dir, "16x9-xmin-beyond.pcx", beyond);

  // Rows padded to an even BytesPerLine, and a stream with one run across the whole raster.
  PCX_header padded = PCX_header::for_image(3, 2);
  padded.bytes_per_line = 4;
  const auto raw = padded.serialize();
  bytes file(raw.begin(), raw.end());
  file.insert(file.end(), {0, 1, 0, 0, 0, 0, 0, 0});
  file.push_back(pcx_palette_marker);
  file.resize(file.size() + pcx_palette_size);
  write(dir, "3x2-padded.pcx", file);

  const auto wide = PCX_header::for_image(4, 4).serialize();
  bytes one_run(wide.begin(), wide.end());
  one_run.insert(one_run.end(), {0xC5, 0, 1, 0xCA, 0});
  one_run.resize(one_run.size() + pcx_palette_size);
  write(dir, "4x4-one-run.pcx", one_run);
  return 0;
}
