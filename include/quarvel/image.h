// The formats read and written, how ink is told from paper, and a reduction's result with what its
// file is written with.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quarvel/bitmap.h"
#include "quarvel/error.h"
#include "quarvel/pcx.h"

namespace quarvel {

// A file format. A source's is found from its first bytes; an output's from its name (format_of_name),
// else the source's.
enum class image_format : std::uint8_t {
  pcx,
  pbm,   // P1, P4
  pgm,   // P2, P5
  ppm,   // P3, P6
  pnm,   // written only: PBM for black ink on white paper, else PPM
  pam,   // P7
  png,
  tiff,
};

// The format's name as the lines say it ("PCX", "PNG", ...).
std::string_view format_name(image_format format);
// The extension of a path's last name, its dot included: from the name's last dot on, where that is
// not the name's first character, which marks a hidden file ("a.tar.pcx": ".pcx"; ".pcx", "a" and
// "dir.d/a": none). The one rule for an output's format and a batch's output names.
std::string_view name_extension(std::string_view path);
// The format an output name's extension asks for (".pcx", ".pbm", ".pgm", ".ppm", ".pnm", ".pam",
// ".png", ".tif", ".tiff", in any case), if any.
std::optional<image_format> format_of_name(std::string_view path);
// The format a --format word names: the extensions' words without the dot.
std::optional<image_format> format_of_word(std::string_view word);
// The extension an output of the format is given, its dot included (".tif" for TIFF).
std::string format_extension(image_format format);

// How ink is told from paper. Images without a palette are judged by lightness: each pixel's
// samples brought to 8 bits, alpha composited over white, Y = (299 R + 587 G + 114 B + 500) / 1000;
// a pixel is ink when Y is below the level. Palette images keep the first-pixel rule unless a level
// is asked for, when their palette entries are judged by the same Y.
struct threshold {
  enum class rule : std::uint8_t {
    standard,   // the first-pixel rule for palette images, the level 128 for the others
    level,      // `level` for every image
    automatic,  // Otsu's level from the whole image's histogram of Y, for every image
  };
  rule how = rule::standard;
  int level = 128;  // 0 to 256: 0 makes no pixel ink, 256 every pixel

  static constexpr int standard_level = 128;
};

struct rgba {
  std::uint8_t red = 0, green = 0, blue = 0, alpha = 255;
  bool operator==(const rgba&) const = default;
};
inline constexpr rgba white{255, 255, 255, 255};
inline constexpr rgba black{0, 0, 0, 255};

// Pixels per unit along each axis, as a file records them.
struct resolution {
  enum class unit : std::uint8_t {
    unknown,     // no resolution recorded
    aspect,      // only the pixels' proportions
    inch,
    centimetre,
    metre,
  };
  unit per = unit::unknown;
  double x = 0, y = 0;

  bool known() const { return per != unit::unknown && x > 0 && y > 0; }
  bool operator==(const resolution&) const = default;
};

// What an output file is written with besides its pixels.
struct output_traits {
  image_format format = image_format::pcx;
  // A palette PCX source written as PCX: its header and palette, written exactly as it was.
  std::optional<pcx_kept> pcx;
  // Otherwise: the colours of paper and ink where the format holds colours (black and white
  // where it doesn't), and the resolution, scaled by the reduction.
  rgba paper = white;
  rgba ink = black;
  resolution density{};
};

// The format an output of these traits is written in: PNM becomes PBM for black ink on white paper,
// PPM otherwise.
image_format written_format(const output_traits& traits);

// A reduction's result: a raster whose background is the paper and foreground the ink, and what its
// file is written with.
class image : public bitmap {
 public:
  image() = default;
  image(bitmap raster, output_traits traits) : bitmap(std::move(raster)), traits_(std::move(traits)) {}

  const output_traits& traits() const { return traits_; }
  image_format format() const { return traits_.format; }

  // The file: with a kept PCX header as encode_pcx writes it; otherwise two colours in the
  // format's smallest layout (PBM P4, PGM P5 and PPM P6 of maxval 255, PAM of the matching tuple
  // type, 1-bit PNG with a two-entry palette, 1-bit TIFF in CCITT Group 4, 8-bit PCX with paper at
  // index 0 and ink at 1). Refused with no_pixels for an image without pixels, line_too_wide for a
  // PCX scan line its 16-bit field can't describe, or output_no_memory.
  result<std::vector<std::uint8_t>> encode() const;

 private:
  output_traits traits_;
};

}  // namespace quarvel
