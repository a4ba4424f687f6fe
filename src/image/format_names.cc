#include "quarvel/image.h"

#include <array>
#include <cctype>

namespace quarvel {
namespace {

struct format_word {
  std::string_view word;
  image_format format;
};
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
    if (std::tolower(static_cast<unsigned char>(a[i])) != b[i]) return false;
  }
  return true;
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

std::string_view name_extension(std::string_view path) {
  const std::size_t name = path.find_last_of('/') + 1;  // 0 where there is no slash
  const std::size_t dot = path.find_last_of('.');
  if (dot == std::string_view::npos || dot <= name) return {};
  return path.substr(dot);
}

std::optional<image_format> format_of_name(std::string_view path) {
  const std::string_view extension = name_extension(path);
  if (extension.empty()) return std::nullopt;
  return format_of_word(extension.substr(1));
}

image_format written_format(const output_traits& traits) {
  if (traits.format != image_format::pnm) return traits.format;
  return traits.paper == white && traits.ink == black ? image_format::pbm : image_format::ppm;
}

}  // namespace quarvel
