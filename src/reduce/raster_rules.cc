// The raster API's rules: colour detection, the crop and the reduction of a raster in memory, by
// the code that reduces a file.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "box_marker.h"
#include "crop.h"
#include "quarvel/bitmap.h"
#include "run_source.h"

namespace quarvel {

colours_found bitmap::get_colors() {
  const result<drawing_scan> found = scan_drawing(*this);
  background = -1;
  foreground = -1;
  if (found.ok()) {
    background = found->background;
    foreground = found->foreground;
    return colours_found::paper_and_ink;
  }
  if (found.failure().code() == errc::no_drawing) {
    background = static_cast<int>(found.failure().paper());
    return colours_found::blank;
  }
  return colours_found::undetermined;
}

error bitmap::clip() {
  const result<drawing_scan> found = scan_drawing(*this);
  if (!found.ok()) return error(errc::no_ink_to_clip);
  background = found->background;
  foreground = found->foreground;
  // Rows move in place, each to an index no later than its own, so no second raster is needed.
  const int new_width = found->width();
  const int new_height = found->height();
  for (int r = 0; r < new_height; ++r) {
    std::memmove(data_.bytes() + std::int64_t{r} * new_width, row(found->top + r) + found->left,
                 static_cast<std::size_t>(new_width));
  }
  data_.shrink(static_cast<std::size_t>(std::int64_t{new_width} * new_height));
  width_ = new_width;
  height_ = new_height;
  return {};
}

bool contains_line(const bitmap& src, int x0, int y0, int x1, int y1) {
  if (x1 < x0 || y1 < y0) return false;
  for (int y = y0; y <= y1; ++y) {
    const std::uint8_t* row = src.row(y);
    if (std::find(row + x0, row + x1 + 1, src.foreground) != row + x1 + 1) return true;
  }
  return false;
}

result<bitmap> scale(const bitmap& src, int w, int h, box_bounds bounds) {
  if (error refused = check_target(w, h, src.width(), src.height()); !refused.ok()) return refused;
  bitmap target;
  if (!target.init(w, h, static_cast<std::uint8_t>(src.background))) {
    return error(errc::target_no_memory, {std::int64_t{w} * h});
  }
  target.background = src.background;
  target.foreground = src.foreground;
  // The whole raster is the drawing; an ink of -1 matches no run.
  const drawing_scan whole{src.background, src.foreground, 0, 0, src.width() - 1, src.height() - 1};
  mark_ink(src, whole, target, bounds);
  return target;
}

}  // namespace quarvel
