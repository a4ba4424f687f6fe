// Writes the line drawing of drawing.h as a PCX file, ink 7 on paper 200, 640 x 480 unless given.
//
//   make_drawing OUT.pcx [WIDTH HEIGHT]
#include <algorithm>
#include <cstdlib>
#include <iostream>

#include "drawing.h"
#include "pcx.h"

namespace {

constexpr std::uint8_t paper = 200;  // a value of 0xC0 and up: lone paper pixels need a run of one
constexpr std::uint8_t ink = 7;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 4) {
    std::cerr << "usage: make_drawing OUT.pcx [WIDTH HEIGHT]\n";
    return 2;
  }
  const int width = argc == 4 ? std::atoi(argv[2]) : 640;
  const int height = argc == 4 ? std::atoi(argv[3]) : 480;
  if (width < 64 || height < 48 || width > 65536 || height > 65536) {
    std::cerr << "make_drawing: sizes from 64 x 48 to 65536 x 65536\n";
    return 2;
  }

  PCX_header header = PCX_header::for_image(width, height);
  header.hdpi = 300;
  header.vdpi = 300;
  PCX_palette palette{};
  for (std::size_t i = 0; i < 256; ++i) {  // a grey ramp, with the two colours in use set apart
    palette[3 * i] = palette[3 * i + 1] = palette[3 * i + 2] = static_cast<std::uint8_t>(i);
  }
  palette[3 * paper] = palette[3 * paper + 1] = palette[3 * paper + 2] = 255;
  palette[3 * ink] = 20, palette[3 * ink + 1] = 30, palette[3 * ink + 2] = 120;

  PCX image;
  if (!image.initPCX(header, palette)) {
    std::cerr << "make_drawing: no memory for " << width << " x " << height << "\n";
    return 1;
  }
  std::fill(image.data.begin(), image.data.end(), paper);
  draw_line_drawing(image, ink);
  reporter report(std::cout, std::cerr);
  return image.encode_to_file(argv[1], report) ? 0 : 1;
}
