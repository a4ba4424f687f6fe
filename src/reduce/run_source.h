// Run sources: what every reader hands to the scan and the reduction, which never know the format.
//
// A run source is any type for which a function found by its argument,
//
//   template <typename Visit> bool for_each_run(const Source& source, Visit&& visit);
//
// calls visit(y, x_begin, x_end, value) for each stretch of equal values in raster order, stretches
// never crossing a row's end, until visit returns false. It returns false when the data ends before
// the last row, true when the image is whole or visit stopped it. A plain function rather than a
// member, so that the passes inline the walk as they would a loop of their own. A walk may call a
// copy of visit, held where the compiler keeps it in registers: what a visit changes lies behind
// its references, never in itself.
#pragma once

#include <cstdint>

#include "quarvel/bitmap.h"

namespace quarvel {

// A raster in memory as a run source.
template <typename Visit>
bool for_each_run(const bitmap& image, Visit&& visit) {
  const std::int64_t width = image.width();
  for (int y = 0; y < image.height(); ++y) {
    const std::uint8_t* row = image.row(y);
    for (std::int64_t x = 0; x < width;) {
      const std::uint8_t value = row[x];
      std::int64_t x_end = x + 1;
      while (x_end < width && row[x_end] == value) ++x_end;
      if (!visit(y, x, x_end, value)) return true;
      x = x_end;
    }
  }
  return true;
}

}  // namespace quarvel
