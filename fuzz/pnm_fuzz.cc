// Feeds arbitrary bytes to the PNM reader, which must open them or refuse them with an error said of
// their format. Two decoders of an image it opens must give the same rows, or stop at the same row
// with the same error; and a bitmap of the first rows' ink, written in each PNM format, must read
// back to the same ink; packed rows must be the rows too.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <vector>

#include "quarvel/bitmap.h"
#include "decoding.h"
#include "source_image.h"
#include "writers.h"

using namespace quarvel;
using namespace quarvel::fuzzing;

namespace {

// Only images up to this size are decoded, so that every input takes little time.
constexpr std::int64_t most_decoded_pixels = std::int64_t{1} << 22;
constexpr int written_side = 64;

bool is_pnm(image_format format) {
  return format == image_format::pbm || format == image_format::pgm || format == image_format::ppm ||
         format == image_format::pam;
}

void check_written(const source_description& d, const decoding& decoded) {
  const int width = std::min(d.width, written_side), height = std::min(decoded.rows, written_side);
  if (height == 0) return;
  bitmap pixels = paper_and_ink(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      pixels.row(y)[x] = decoded.values[static_cast<std::size_t>(y) * static_cast<std::size_t>(d.width) +
                                        static_cast<std::size_t>(x)] < 128;
    }
  }
  for (const image_format format : {image_format::pbm, image_format::pgm, image_format::ppm, image_format::pam}) {
    output_traits traits;
    traits.format = format;
    const std::vector<std::uint8_t> written = encode_pnm(pixels, traits);
    const result<std::unique_ptr<source_image>> again = open_pnm(written);
    require(again.has_value());
    const decoding back = decode(**again);
    require(back.stopped.ok() && back.rows == height);
    for (std::size_t i = 0; i < back.values.size(); ++i) require((back.values[i] < 128) == (pixels.data()[i] == 1));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> file(data, size);
  const std::optional<image_format> format = format_of_bytes(file);
  if (!format || !is_pnm(*format)) return 0;
  const result<std::unique_ptr<source_image>> image = open_pnm(file);
  if (!image.ok()) {
    require(image.failure().format() == *format);
    return 0;
  }
  const source_description& d = (*image)->description();
  require(d.format == *format && !d.palette && d.width >= 1 && d.height >= 1);
  if (std::int64_t{d.width} * d.height > most_decoded_pixels) return 0;
  const decoding first = decode(**image), second = decode(**image);
  require(first.rows == second.rows && first.stopped == second.stopped && first.values == second.values);
  check_packed(**image, first);
  require(first.stopped.ok() || first.stopped.format() == *format);
  check_written(d, first);
  return 0;
}
