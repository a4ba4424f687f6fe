#include "source_image.h"

#include <cstring>
#include <limits>

namespace quarvel {
namespace {

constexpr std::array<std::uint8_t, 8> png_signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

bool starts_with(std::span<const std::uint8_t> file, std::span<const std::uint8_t> bytes) {
  return file.size() >= bytes.size() && std::memcmp(file.data(), bytes.data(), bytes.size()) == 0;
}

}  // namespace

error check_source_size(std::int64_t width, std::int64_t height) {
  constexpr std::int64_t largest_side = std::numeric_limits<int>::max();
  if (width < 1 || height < 1 || width > largest_side || height > largest_side ||
      width > largest_source_pixels / height) {
    return error(errc::image_too_large, {width, height});
  }
  return {};
}

std::optional<image_format> format_of_bytes(std::span<const std::uint8_t> file) {
  if (file.empty()) return std::nullopt;
  if (file[0] == pcx_manufacturer) return image_format::pcx;
  if (starts_with(file, png_signature)) return image_format::png;
  constexpr std::array<std::uint8_t, 4> tiff_little = {'I', 'I', 42, 0};
  constexpr std::array<std::uint8_t, 4> tiff_big = {'M', 'M', 0, 42};
  constexpr std::array<std::uint8_t, 4> bigtiff_little = {'I', 'I', 43, 0};
  constexpr std::array<std::uint8_t, 4> bigtiff_big = {'M', 'M', 0, 43};
  if (starts_with(file, tiff_little) || starts_with(file, tiff_big) || starts_with(file, bigtiff_little) ||
      starts_with(file, bigtiff_big)) {
    return image_format::tiff;
  }
  if (file.size() >= 2 && file[0] == 'P') {
    switch (file[1]) {
      case '1':
      case '4':
        return image_format::pbm;
      case '2':
      case '5':
        return image_format::pgm;
      case '3':
      case '6':
        return image_format::ppm;
      case '7':
        return image_format::pam;
      default:
        break;
    }
  }
  return std::nullopt;
}

result<std::unique_ptr<source_image>> open_source(std::span<const std::uint8_t> file, image_format format) {
  switch (format) {
    case image_format::pbm:
    case image_format::pgm:
    case image_format::ppm:
    case image_format::pnm:
    case image_format::pam:
      return open_pnm(file);
    case image_format::png:
      return open_png(file);
    case image_format::tiff:
      return open_tiff(file);
    case image_format::pcx:  // judged by reduce_image itself
      break;
  }
  return errc::unknown_format;
}

}  // namespace quarvel
