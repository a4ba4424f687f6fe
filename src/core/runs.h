// Run sources: what every reader hands to the scan and the reduction, which never know the format.
//
// A run source has the image's size and walks its rows as stretches of equal values:
//
//   int width() const;
//   int height() const;
//   template <typename Visit> bool for_each_run(Visit&& visit) const;
//
// for_each_run calls visit(y, x_begin, x_end, value) for each stretch in raster order, stretches never
// crossing a row's end, until visit returns false. It returns false when the data ends before the last
// row, true when the image is whole or visit stopped it.
#pragma once

#include <cstdint>

#include "quarvel/bitmap.h"

namespace quarvel {

// A raster in memory as a run source.
class raster_runs {
 public:
  explicit raster_runs(const bitmap& image) : image_(image) {}

  int width() const { return image_.width(); }
  int height() const { return image_.height(); }

  template <typename Visit>
  bool for_each_run(Visit&& visit) const {
    const std::int64_t width = image_.width();
    for (int y = 0; y < image_.height(); ++y) {
      const std::uint8_t* row = image_.row(y);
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

 private:
  const bitmap& image_;
};

}  // namespace quarvel
