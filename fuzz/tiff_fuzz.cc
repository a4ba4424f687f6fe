// Feeds arbitrary bytes to the TIFF reader: a file it opens is decoded by two decoders at once,
// which must give the same rows (or the same error); its first rows, made a two-colour image, are
// written as TIFF and read back, which must give the same ink. The library's global handlers, which
// would print, must never be reached: every handle has its own. Packed rows must be the rows too.
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <vector>

#include "decoding.h"
#include "source_image.h"
#include "writers.h"

using namespace quarvel;
using namespace quarvel::fuzzing;

namespace {

void never_called(const char*, const char*, va_list) { std::abort(); }

// Decoding beyond this many pixels only takes time.
constexpr std::int64_t largest_decoded = std::int64_t{1} << 20;

// The first rows and columns written and read back.
constexpr int written_side = 64;

// Resolutions are written as rationals of 32-bit terms: within their range, close.
bool same_density(const resolution& read, const resolution& written) {
  if (!written.known()) return read == resolution{};
  const auto close = [](double a, double b) { return std::abs(a - b) <= 1e-6 * std::max(a, b); };
  const auto in_range = [](double v) { return v >= 1e-3 && v <= 1e9; };
  if (!in_range(written.x) || !in_range(written.y)) return true;
  return read.per == written.per && close(read.x, written.x) && close(read.y, written.y);
}

void check_written(const std::vector<std::vector<std::uint8_t>>& rows, const source_description& d) {
  const int height = static_cast<int>(std::min<std::size_t>(rows.size(), written_side));
  const int width = std::min(d.width, written_side);
  bitmap pixels;
  require(pixels.init(width, height));
  for (int y = 0; y < height; ++y) {
    std::copy_n(rows[static_cast<std::size_t>(y)].begin(), width, pixels.row(y));
  }
  pixels.background = pixels.row(0)[0];
  pixels.foreground = pixels.row(height - 1)[width - 1];

  output_traits traits;
  traits.format = image_format::tiff;
  traits.density = d.density;
  const result<std::vector<std::uint8_t>> file = encode_tiff(pixels, traits);
  require(file.has_value());
  const result<std::unique_ptr<source_image>> again = open_tiff(*file);
  require(again.has_value());
  const source_description& read = (*again)->description();
  require(read.width == width && read.height == height && !read.palette);
  require(same_density(read.density, d.density));
  result<std::unique_ptr<row_decoder>> decoder = (*again)->rows();
  require(decoder.has_value());
  std::vector<std::uint8_t> row(static_cast<std::size_t>(width));
  for (int y = 0; y < height; ++y) {
    require((*decoder)->next(row.data()).ok());
    for (int x = 0; x < width; ++x) {
      require(row[static_cast<std::size_t>(x)] == (pixels.row(y)[x] == pixels.foreground ? 0 : 255));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool globals_forbidden = [] {
    TIFFSetErrorHandler(never_called);
    TIFFSetWarningHandler(never_called);
    return true;
  }();
  (void)globals_forbidden;

  const result<std::unique_ptr<source_image>> image = open_tiff(std::span<const std::uint8_t>(data, size));
  if (!image.ok()) {
    require(image.failure().format() == image_format::tiff);
    return 0;
  }
  const source_description& d = (*image)->description();
  require(d.format == image_format::tiff && d.width >= 1 && d.height >= 1 && d.costly);
  require(d.palette ? d.colours.size() == 256 : d.colours.empty());
  if (std::int64_t{d.width} * d.height > largest_decoded) return 0;

  result<std::unique_ptr<row_decoder>> first = (*image)->rows(), second = (*image)->rows();
  require(first.has_value() && second.has_value());
  std::vector<std::vector<std::uint8_t>> rows;
  std::vector<std::uint8_t> other(static_cast<std::size_t>(d.width));
  for (int y = 0; y < d.height; ++y) {
    std::vector<std::uint8_t> row(static_cast<std::size_t>(d.width));
    const error a = (*first)->next(row.data());
    const error b = (*second)->next(other.data());
    require(a == b);
    if (!a.ok()) {
      require(a.format() == image_format::tiff);
      break;
    }
    require(row == other);
    if (rows.size() < written_side) rows.push_back(std::move(row));
  }
  if (!rows.empty()) check_written(rows, d);
  check_packed(**image, decode(**image));
  return 0;
}
