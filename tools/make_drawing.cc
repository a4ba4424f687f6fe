// Writes the line drawing of drawing.h as a PCX file, ink 7 on paper 200, 640 x 480 unless given.
//
//   make_drawing OUT.pcx [WIDTH HEIGHT] [--density D] [--layout L] [--stored] [--halftone] [--stats]
//
//   --density D  D x D copies of the drawing tiled inside its frame (default 1: the drawing alone)
//   --layout L   8 (8 bits, the palette at the end: the default), 1, 2 or 4 (bits in one plane), or
//                1x2, 1x3, 1x4 (one bit in 2, 3 or 4 planes), paper and ink as colours_of gives them
//   --stored     Encoding 0: the rows as they are, not run-length coded
//   --halftone   a grey ramp inside the frame under the strokes, ordered-dithered; in 1 bit unless
//                --layout says otherwise
//   --stats      print the size, the options, the file's bytes and the ink's share of the pixels
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "drawing.h"
#include "quarvel/pcx.h"

namespace {

constexpr const char* usage =
    "usage: make_drawing OUT.pcx [WIDTH HEIGHT] [--density D] [--layout 8|1|2|4|1x2|1x3|1x4] [--stored]\n"
    "                    [--halftone] [--stats]\n";

// A whole decimal number from `low` to `high`, nothing else.
std::optional<int> number(const std::string& text, int low, int high) {
  if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  const int value = std::stoi(text);
  if (value < low || value > high) return std::nullopt;
  return value;
}

const std::map<std::string, quarvel::pcx_layout> layouts = {
    {"8", {8, 1}}, {"1", {1, 1}}, {"2", {2, 1}}, {"4", {4, 1}}, {"1x2", {1, 2}}, {"1x3", {1, 3}}, {"1x4", {1, 4}}};

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> positional;
  drawing_options options;
  bool layout_given = false, stats = false;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    const bool has_value = i + 1 < argc;
    if (word == "--density" && has_value) {
      const std::optional<int> density = number(argv[++i], 1, 1000);
      if (!density) {
        std::cerr << "make_drawing: --density takes a whole number from 1 to 1000\n";
        return 2;
      }
      options.density = *density;
    } else if (word == "--layout" && has_value && layouts.contains(argv[i + 1])) {
      options.layout = layouts.at(argv[++i]);
      layout_given = true;
    } else if (word == "--stored") {
      options.stored = true;
    } else if (word == "--halftone") {
      options.halftone = true;
    } else if (word == "--stats") {
      stats = true;
    } else if (word.starts_with("--")) {
      std::cerr << usage;
      return 2;
    } else {
      positional.push_back(word);
    }
  }
  if (positional.size() != 1 && positional.size() != 3) {
    std::cerr << usage;
    return 2;
  }
  if (options.halftone && !layout_given) options.layout = {1, 1};
  const int width = positional.size() == 3 ? std::atoi(positional[1].c_str()) : 640;
  const int height = positional.size() == 3 ? std::atoi(positional[2].c_str()) : 480;
  if (width < 64 || height < 48 || width > 65536 || height > 65536) {
    std::cerr << "make_drawing: sizes from 64 x 48 to 65536 x 65536\n";
    return 2;
  }

  const quarvel::result<drawing_file> made = make_drawing_file(width, height, options);
  if (!made.ok()) {
    std::cerr << "make_drawing: can't make a " << width << " x " << height << " drawing (error "
              << static_cast<int>(made.failure().code()) << ")\n";
    return 1;
  }
  const std::string& path = positional[0];
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(made->bytes.data()), static_cast<std::streamsize>(made->bytes.size()));
  out.close();
  if (!out) {
    std::cerr << "make_drawing: can't write " << path << "\n";
    return 1;
  }
  if (stats) {
    const double pixels = static_cast<double>(width) * height;
    std::printf("%d x %d, density %d, %d-bit x %d plane(s)%s%s: %zu bytes, ink %lld pixels (%.2f %%)\n", width,
                height, options.density, options.layout.bits_per_pixel, options.layout.planes,
                options.stored ? ", stored" : "", options.halftone ? ", halftone" : "", made->bytes.size(),
                static_cast<long long>(made->ink_pixels), 100.0 * static_cast<double>(made->ink_pixels) / pixels);
  }
  return 0;
}
