// What the readers' fuzz targets share: a check that ends the run when it fails, a source's rows
// decoded whole, up to the error that stopped them, and the check of its packed rows against them.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "quarvel/bitmap.h"
#include "source_image.h"

namespace quarvel::fuzzing {

inline void require(bool condition) {
  if (!condition) std::abort();
}

struct decoding {
  std::vector<std::uint8_t> values;  // the rows before the error, if any
  int rows = 0;
  error stopped;
};

inline decoding decode(const source_image& image) {
  decoding d;
  result<std::unique_ptr<row_decoder>> rows = image.rows();
  if (!rows.ok()) {
    d.stopped = rows.failure();
    return d;
  }
  const auto width = static_cast<std::size_t>(image.description().width);
  d.values.resize(width * static_cast<std::size_t>(image.description().height));
  for (; d.rows < image.description().height; ++d.rows) {
    d.stopped = (*rows)->next(d.values.data() + static_cast<std::size_t>(d.rows) * width);
    if (!d.stopped.ok()) break;
  }
  d.values.resize(static_cast<std::size_t>(d.rows) * width);
  return d;
}

// A raster to be filled with paper (0) and ink (1).
inline bitmap paper_and_ink(int width, int height) {
  bitmap pixels;
  require(pixels.init(width, height));
  pixels.background = 0;
  pixels.foreground = 1;
  return pixels;
}

// A source that hands out its rows packed must give, bit by bit through its bit_values, the values
// `decoded` holds, and stop at the same row with the same error.
inline void check_packed(const source_image& image, const decoding& decoded) {
  const source_description& d = image.description();
  if (!d.packed) return;
  result<std::unique_ptr<row_decoder>> rows = image.rows();
  if (!rows.ok()) {
    require(decoded.rows == 0 && rows.failure() == decoded.stopped);
    return;
  }
  auto* packed = dynamic_cast<packed_row_decoder*>(rows->get());
  require(packed != nullptr);
  const auto width = static_cast<std::size_t>(d.width);
  std::vector<std::uint8_t> bits((width + 7) / 8);
  for (int y = 0; y < d.height; ++y) {
    const error stopped = packed->next_packed(bits.data());
    if (y == decoded.rows) {
      require(stopped == decoded.stopped);
      return;
    }
    require(stopped.ok());
    for (std::size_t x = 0; x < width; ++x) {
      const int bit = (bits[x / 8] >> (7 - x % 8)) & 1;
      require(d.bit_values[static_cast<std::size_t>(bit)] == decoded.values[static_cast<std::size_t>(y) * width + x]);
    }
  }
}

}  // namespace quarvel::fuzzing
