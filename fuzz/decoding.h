// What the readers' fuzz targets share: a check that ends the run when it fails, and a source's
// rows decoded whole, up to the error that stopped them.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <vector>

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
  if (!rows) {
    d.stopped = rows.failure();
    return d;
  }
  const auto width = static_cast<std::size_t>(image.description().width);
  d.values.resize(width * static_cast<std::size_t>(image.description().height));
  for (; d.rows < image.description().height; ++d.rows) {
    d.stopped = (*rows)->next(d.values.data() + static_cast<std::size_t>(d.rows) * width);
    if (d.stopped) break;
  }
  d.values.resize(static_cast<std::size_t>(d.rows) * width);
  return d;
}

}  // namespace quarvel::fuzzing
