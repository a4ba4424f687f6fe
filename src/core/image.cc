#include "quarvel/image.h"

#include <array>
#include <cctype>
#include <cmath>
#include <limits>
#include <new>

#include "team.h"
#include "writers.h"

namespace quarvel {
namespace {

struct format_word {
  std::string_view word;
  image_format format;
};
// The words must be lower case, because same_letters folds only its first argument. Order matters
// too: format_extension takes a format's first entry, so TIFF gets .tif although both spellings
// are recognised.
constexpr std::array<format_word, 9> format_words = {{{"pcx", image_format::pcx},
                                                      {"pbm", image_format::pbm},
                                                      {"pgm", image_format::pgm},
                                                      {"ppm", image_format::ppm},
                                                      {"pnm", image_format::pnm},
                                                      {"pam", image_format::pam},
                                                      {"png", image_format::png},
                                                      {"tif", image_format::tiff},
                                                      {"tiff", image_format::tiff}}};

bool same_letters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // tolower is undefined for a negative char, so each byte passes through unsigned char first.
    if (std::tolower(static_cast<unsigned char>(a[i])) != b[i]) return false;
  }
  return true;
}

// PCX's own resolution field: dots per inch, whole, in 16 bits; 0 where none is known.
std::uint16_t dots_per_inch(const resolution& density, double resolution::*axis) {
  double per_inch = density.*axis;
  switch (density.per) {
    case resolution::unit::inch:
      break;
    case resolution::unit::centimetre:
      per_inch *= 2.54;
      break;
    case resolution::unit::metre:
      per_inch *= 0.0254;
      break;
    case resolution::unit::unknown:
    case resolution::unit::aspect:
      return 0;
  }
  // 11811 dots per metre comes to 299.9994 and rounds to 300.
  const double rounded = std::round(per_inch);
  // The range is tested while the value is still a double, since converting one that 16 bits can't
  // hold is undefined; NaN fails the test and gives 0.
  return rounded >= 1 && rounded <= std::numeric_limits<std::uint16_t>::max() ? static_cast<std::uint16_t>(rounded) : 0;
}

// A two-colour image as 8-bit PCX: paper at index 0 and ink at 1 (as other formats' readers agree on
// the colours of that layout, unlike 1-bit's), over white where a colour is not opaque.
result<std::vector<std::uint8_t>> encode_two_colour_pcx(const bitmap& pixels, const output_traits& traits,
                                                        team& workers) {
  bitmap indices;
  if (!indices.init(pixels.width(), pixels.height())) return errc::output_no_memory;
  const std::span<const std::uint8_t> from = pixels.data();
  const std::span<std::uint8_t> to = indices.data();
  const auto ink = static_cast<std::uint8_t>(pixels.foreground);
  for (std::size_t i = 0; i < from.size(); ++i) to[i] = from[i] == ink;
  PCX_header header = PCX_header::for_image(pixels.width(), pixels.height());
  header.hdpi = dots_per_inch(traits.density, &resolution::x);
  header.vdpi = dots_per_inch(traits.density, &resolution::y);
  if (header.hdpi == 0 || header.vdpi == 0) header.hdpi = header.vdpi = 0;
  PCX_palette palette{};
  std::size_t at = 0;
  for (const rgba& c : {opaque(traits.paper), opaque(traits.ink)}) {
    palette[at++] = c.red, palette[at++] = c.green, palette[at++] = c.blue;
  }
  const result<pcx_kept> written = pcx_kept::of(header, palette);
  return encode_pcx_on(indices, *written, workers);
}

}  // namespace

std::optional<image_format> format_of_word(std::string_view word) {
  for (const format_word& known : format_words) {
    if (same_letters(word, known.word)) return known.format;
  }
  return std::nullopt;
}

std::string format_extension(image_format format) {
  for (const format_word& known : format_words) {
    if (known.format == format) return std::string(".").append(known.word);
  }
  return ".pcx";
}

std::optional<image_format> format_of_name(std::string_view path) {
  const std::size_t dot = path.find_last_of("./");
  if (dot == std::string_view::npos || path[dot] != '.') return std::nullopt;
  return format_of_word(path.substr(dot + 1));
}

image_format written_format(const output_traits& traits) {
  if (traits.format != image_format::pnm) return traits.format;
  return traits.paper == white && traits.ink == black ? image_format::pbm : image_format::ppm;
}

result<std::vector<std::uint8_t>> image::encode() const {
  team alone(1);
  return encode_image(*this, alone);
}

result<std::vector<std::uint8_t>> encode_image(const image& reduced, team& workers) {
  if (reduced.width() < 1 || reduced.height() < 1) return error(errc::no_pixels, {reduced.width(), reduced.height()});
  try {
    if (reduced.traits().pcx) return encode_pcx_on(reduced, *reduced.traits().pcx, workers);
    output_traits traits = reduced.traits();
    traits.format = written_format(traits);
    switch (traits.format) {
      case image_format::pcx:
        return encode_two_colour_pcx(reduced, traits, workers);
      case image_format::pbm:
      case image_format::pgm:
      case image_format::ppm:
      case image_format::pnm:
      case image_format::pam:
        return encode_pnm(reduced, traits);
      case image_format::png:
        return encode_png(reduced, traits);
      case image_format::tiff:
        return encode_tiff(reduced, traits);
    }
  } catch (const std::bad_alloc&) {
    return errc::output_no_memory;
  }
  return errc::output_no_memory;
}

}  // namespace quarvel
