// Feeds arbitrary bytes to the PNG reader, which must open them or refuse them with an error said of
// PNG. Two decoders of an image it opens must give the same rows, or stop at the same row with the
// same error, and its packed rows, if any, the same; and a bitmap made of the first rows must be
// written as a 1-bit palette PNG that reads back to the same ink, colours and resolution. Each input
// is tried as it is and with its chunks' checksums made right: a mutation breaks a checksum, and the
// reader refuses the file at that chunk, so only the second try reaches the chunks' contents and the
// image data.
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

// An image is decoded only up to this size, so that every input takes little time; larger ones are
// opened all the same.
constexpr std::int64_t most_decoded_pixels = std::int64_t{1} << 22;
constexpr int written_side = 64;

// Ink: a palette entry or a lightness below the middle.
bool is_ink(const source_description& d, std::uint8_t value) {
  return (d.palette ? lightness(d.colours[value]) : value) < 128;
}

// The first rows as a bitmap of paper (0, and 2 as a third colour) and ink (1), written and read back.
void check_written(const source_description& d, const decoding& decoded, std::span<const std::uint8_t> file) {
  const int width = std::min(d.width, written_side), height = std::min(decoded.rows, written_side);
  if (height == 0) return;
  bitmap pixels = paper_and_ink(width, height);
  std::vector<std::uint8_t> ink;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const std::uint8_t value = decoded.values[static_cast<std::size_t>(y) * static_cast<std::size_t>(d.width) +
                                                static_cast<std::size_t>(x)];
      const bool inked = is_ink(d, value);
      pixels.row(y)[x] = inked ? 1 : value % 2 == 0 ? 0 : 2;
      ink.push_back(inked ? 1 : 0);
    }
  }
  output_traits traits;
  traits.format = image_format::png;
  traits.paper = d.palette ? d.colours[decoded.values[0]] : white;
  traits.ink = rgba{file[file.size() / 2], file[file.size() / 3], file[file.size() / 5], file[file.size() - 1]};
  traits.density = d.density;

  const result<std::vector<std::uint8_t>> written = encode_png(pixels, traits);
  require(written.has_value());
  const result<std::unique_ptr<source_image>> again = open_png(*written);
  require(again.has_value());
  const source_description& read = (*again)->description();
  require(read.palette && read.width == width && read.height == height);
  require(read.colours.size() == 256 && read.colours[0] == traits.paper && read.colours[1] == traits.ink);
  require(read.density == (d.density.known() ? d.density : resolution{}));
  const decoding back = decode(**again);
  require(back.stopped.ok() && back.values == ink);
}

// The file with every chunk's checksum made right, up to the first chunk that overruns the file.
std::vector<std::uint8_t> with_checksums_made_right(std::span<const std::uint8_t> file) {
  std::vector<std::uint8_t> fixed(file.begin(), file.end());
  const auto big_endian = [&](std::size_t at) {
    return std::uint32_t{fixed[at]} << 24 | std::uint32_t{fixed[at + 1]} << 16 | std::uint32_t{fixed[at + 2]} << 8 |
           fixed[at + 3];
  };
  for (std::size_t at = 8; at + 12 <= fixed.size();) {
    const std::size_t length = big_endian(at);
    if (length > fixed.size() - at - 12) break;
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = at + 4; i < at + 8 + length; ++i) {
      crc ^= fixed[i];
      for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) != 0 ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
    }
    crc = ~crc;
    for (std::size_t i = 0; i < 4; ++i) fixed[at + 8 + length + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
    at += 12 + length;
  }
  return fixed;
}

void check(std::span<const std::uint8_t> file) {
  const result<std::unique_ptr<source_image>> image = open_png(file);
  if (!image.ok()) {
    require(image.failure().format() == image_format::png);
    return;
  }
  const source_description& d = (*image)->description();
  require(d.format == image_format::png && d.costly && d.width >= 1 && d.height >= 1);
  require(d.palette ? d.colours.size() == 256 : d.colours.empty());
  if (std::int64_t{d.width} * d.height > most_decoded_pixels) return;

  const decoding first = decode(**image), second = decode(**image);
  require(first.rows == second.rows && first.stopped == second.stopped && first.values == second.values);
  check_packed(**image, first);
  require(first.stopped.ok() || first.stopped.format() == image_format::png);
  check_written(d, first, file);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> file(data, size);
  check(file);
  const std::vector<std::uint8_t> fixed = with_checksums_made_right(file);
  if (!std::equal(fixed.begin(), fixed.end(), file.begin(), file.end())) check(fixed);
  return 0;
}
