// Writes the line drawing of drawing.h as a PCX file, ink 7 on paper 200, 640 x 480 unless given.
//
//   make_drawing OUT.pcx [WIDTH HEIGHT]
#include <cstdlib>
#include <iostream>

#include "drawing.h"
#include "quarvel/pcx.h"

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

  quarvel::PCX image;
  if (!make_sample_drawing(image, width, height)) {
    std::cerr << "make_drawing: no memory for " << width << " x " << height << "\n";
    return 1;
  }
  if (const quarvel::error failed = image.encode_to_file(argv[1])) {
    std::cerr << "make_drawing: can't write " << argv[1] << " (error " << static_cast<int>(failed.code())
              << ", errno " << failed.system() << ")\n";
    return 1;
  }
  return 0;
}
