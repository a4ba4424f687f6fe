#include "stream_reduce.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

std::optional<scanned_drawing> scan_drawing(std::span<const std::uint8_t> file,
                                            const std::string& name, reporter& report) {
  std::optional<file_plan> plan = plan_decoding(file, name, report);
  if (!plan) return std::nullopt;
  report.progress(size_line(plan->width(), plan->height()));

  // The first pixel is the paper if the last one is too; the first other pixel is the ink and its
  // row the crop's top; the last pixel that is not paper ends the crop, and ink alone widens it.
  int first = -1;
  int last = -1;
  int ink = -1;
  int top = 0;
  int bottom = 0;
  std::int64_t left = std::numeric_limits<std::int64_t>::max();
  std::int64_t right = -1;
  const bool whole = for_each_run(*plan, [&](int y, std::int64_t x, std::int64_t x_end, int value) {
    if (first < 0) first = value;
    last = value;
    if (value != first) {
      bottom = y;
      if (ink < 0) ink = value, top = y;
      if (value == ink) left = std::min(left, x), right = std::max(right, x_end - 1);
    }
    return true;
  });
  if (!whole) {
    report.error(data_ends_line(name));
    return std::nullopt;
  }
  if (first != last) {
    report.error(undetermined_colors_line);
    return std::nullopt;
  }
  if (!accept_colors(ink < 0 ? colors_found::blank : colors_found::paper_and_ink, first, name, report)) {
    return std::nullopt;
  }
  report.progress(clipping_line);
  report.progress(clipped_line(static_cast<int>(left), top, static_cast<int>(right), bottom));
  return scanned_drawing{*plan, first, ink, static_cast<int>(left), top,
                         static_cast<int>(right), bottom};
}

std::optional<PCX> scale_scanned(const scanned_drawing& drawing, int w, int h, reporter& report,
                                 box_bounds bounds) {
  std::optional<PCX> result =
      new_scaled_image(drawing.plan.header, drawing.plan.palette, drawing.width(), drawing.height(),
                       w, h, drawing.background, drawing.foreground, report);
  if (!result) return result;

  // Each ink run inside the covered part of the crop marks the boxes from that of its first pixel to
  // that of its last in its row's box row.
  const std::vector<int> column_of = box_of_pixels(drawing.width(), w, bounds);
  const std::vector<int> row_of = box_of_pixels(drawing.height(), h, bounds);
  const std::int64_t columns_begin = drawing.left;
  const std::int64_t columns_end = drawing.left + static_cast<std::int64_t>(column_of.size());
  const int rows_end = drawing.top + static_cast<int>(row_of.size());
  const auto ink = static_cast<std::uint8_t>(drawing.foreground);
  std::uint8_t* const target = result->data.data();
  // The first pass read the same data whole, so this one can't run short.
  for_each_run(drawing.plan, [&](int y, std::int64_t x, std::int64_t x_end, int value) {
    if (y >= rows_end) return false;  // the rest of the file lies below the last box
    if (value != drawing.foreground || y < drawing.top) return true;
    const std::int64_t from = std::max(x, columns_begin);
    const std::int64_t to = std::min(x_end, columns_end);
    if (from >= to) return true;
    const int first_box = column_of[static_cast<std::size_t>(from - columns_begin)];
    const int last_box = column_of[static_cast<std::size_t>(to - 1 - columns_begin)];
    std::uint8_t* row = target + std::int64_t{row_of[static_cast<std::size_t>(y - drawing.top)]} * w;
    if (first_box == last_box) row[first_box] = ink;  // the common case, a stroke's width or less
    else std::memset(row + first_box, ink, static_cast<std::size_t>(last_box - first_box) + 1);
    return true;
  });
  return result;
}
