// The first pass over a drawing: paper, ink and the crop, from its runs alone.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>

#include "quarvel/error.h"

namespace quarvel {

// A drawing's paper, ink and crop.
struct drawing_scan {
  int background = -1;  // paper
  int foreground = -1;  // ink
  int left = 0, top = 0, right = 0, bottom = 0;  // the crop, both corners included

  int width() const { return right - left + 1; }
  int height() const { return bottom - top + 1; }
};

// What one walk over the runs found: the first and last pixels' values, the first other value (the
// ink) and its row, the row of the last pixel that is not the first's value, and the ink's columns.
struct scan_totals {
  bool whole = false;
  int first = -1;
  int last = -1;
  int ink = -1;
  int top = 0;
  int bottom = 0;
  std::int64_t left = std::numeric_limits<std::int64_t>::max();
  std::int64_t right = -1;
};

// The walk, in a function of its own with the whole walk inlined into it and its state in locals, so
// that the state stays in registers rather than being reached through the lambda's references: a
// quarter of the first pass's time otherwise, as the compiler leaves the walk out of line here.
template <typename Runs>
[[gnu::noinline, gnu::flatten]] scan_totals total_up(const Runs& runs) {
  scan_totals t;
  int first = -1, last = -1, ink = -1, top = 0, bottom = 0;
  std::int64_t left = std::numeric_limits<std::int64_t>::max();
  std::int64_t right = -1;
  t.whole = for_each_run(runs, [&](int y, std::int64_t x, std::int64_t x_end, int value) {
    if (first < 0) first = value;
    last = value;
    if (value != first) {
      bottom = y;
      if (ink < 0) ink = value, top = y;
      if (value == ink) left = std::min(left, x), right = std::max(right, x_end - 1);
    }
    return true;
  });
  t.first = first, t.last = last, t.ink = ink, t.top = top, t.bottom = bottom, t.left = left, t.right = right;
  return t;
}

// The rule: the first pixel is the paper if the last one is too; the first other pixel is the ink
// and its row the crop's top; the last pixel that is not paper ends the crop, and ink alone widens
// it. Refused with data_ends_early, colors_undetermined (also for an image without pixels) or
// no_drawing (its number the paper).
template <typename Runs>
result<drawing_scan> scan_drawing(const Runs& runs) {
  const scan_totals t = total_up(runs);
  if (!t.whole) return errc::data_ends_early;
  if (t.first < 0 || t.first != t.last) return errc::colors_undetermined;
  if (t.ink < 0) return error(errc::no_drawing, {t.first});
  return drawing_scan{t.first, t.ink, static_cast<int>(t.left), t.top, static_cast<int>(t.right), t.bottom};
}

// The rule for images judged by lightness, whose runs are classes, paper 0 and ink 1: the crop is
// the smallest rectangle that holds every ink pixel. Refused with data_ends_early, or no_drawing
// (no paper number: -1) when no pixel is ink.
template <typename Runs>
[[gnu::noinline, gnu::flatten]] result<drawing_scan> scan_ink(const Runs& runs) {
  int top = -1, bottom = 0;
  std::int64_t left = std::numeric_limits<std::int64_t>::max();
  std::int64_t right = -1;
  const bool whole = for_each_run(runs, [&](int y, std::int64_t x, std::int64_t x_end, int value) {
    if (value != 0) {
      if (top < 0) top = y;
      bottom = y;
      left = std::min(left, x), right = std::max(right, x_end - 1);
    }
    return true;
  });
  if (!whole) return errc::data_ends_early;
  if (top < 0) return error(errc::no_drawing, {-1});
  return drawing_scan{0, 1, static_cast<int>(left), top, static_cast<int>(right), bottom};
}

}  // namespace quarvel
