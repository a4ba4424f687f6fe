// The first pass over a drawing: paper, ink and the crop, from its runs alone.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <span>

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

// The rule: the first pixel is the paper if the last one is too; the first other pixel is the ink
// and its row the crop's top; the last pixel that is not paper ends the crop, and ink alone widens
// it. Refused with data_ends_early, colours_undetermined (also for an image without pixels) or
// no_drawing (its number the paper).
inline result<drawing_scan> drawing_of(const scan_totals& t) {
  if (!t.whole) return errc::data_ends_early;
  if (t.first < 0 || t.first != t.last) return errc::colours_undetermined;
  if (t.ink < 0) return error(errc::no_drawing, {t.first});
  return drawing_scan{t.first, t.ink, static_cast<int>(t.left), t.top, static_cast<int>(t.right), t.bottom};
}

// What a walk over a band of rows found, for bands walked at once with the image's first value
// known (or the whole image as one band, its first value the first run's): the band's first other
// value and its row, its last row that holds any other value, its last pixel's value, and the columns
// each value spans, as the ink is known only once every band is done.
struct band_totals {
  bool whole = false;
  int first = -1;
  int other = -1;
  int other_row = 0;
  int bottom = -1;
  int last = -1;
  std::array<std::int64_t, 256> left;
  std::array<std::int64_t, 256> right;
};

// The walk, in a function of its own with the whole walk inlined into it and its state in locals, so
// that the state stays in registers rather than being reached through the lambda's references, as
// the compiler leaves the walk out of line here (bench/NOTES.md).
// `first` < 0: the first run's value.
template <typename Runs>
[[gnu::noinline, gnu::flatten]] void total_up_band(const Runs& runs, int first, band_totals& t) {
  int other = -1, other_row = 0, bottom = -1, last = -1;
  t.left.fill(std::numeric_limits<std::int64_t>::max());
  t.right.fill(-1);
  std::int64_t* const left = t.left.data();
  std::int64_t* const right = t.right.data();
  // The columns of the band's first other value, which is most likely the ink, in registers; those
  // of any further value in the arrays.
  std::int64_t other_left = std::numeric_limits<std::int64_t>::max(), other_right = -1;
  t.whole = for_each_run(runs, [&](int y, std::int64_t x, std::int64_t x_end, int value) {
    if (first < 0) first = value;
    last = value;
    if (value != first) {
      bottom = y;
      if (other < 0) other = value, other_row = y;
      if (value == other) {
        other_left = std::min(other_left, x), other_right = std::max(other_right, x_end - 1);
      } else {
        left[value] = std::min(left[value], x), right[value] = std::max(right[value], x_end - 1);
      }
    }
    return true;
  });
  if (other >= 0) {
    t.left[static_cast<std::size_t>(other)] = other_left;
    t.right[static_cast<std::size_t>(other)] = other_right;
  }
  t.first = first, t.other = other, t.other_row = other_row, t.bottom = bottom, t.last = last;
}

// The ends of a band below those already in `t`, in raster order: its first value other than the
// image's first (-1 for none) and that value's row, and its last row that holds any other value (-1
// for none). The first band's other value is the ink, its row the crop's top; the last band's
// bottom is the crop's.
inline void take_band_ends(scan_totals& t, int other, int other_row, int bottom) {
  if (t.ink < 0 && other >= 0) t.ink = other, t.top = other_row;
  if (bottom >= 0) t.bottom = bottom;
}

// The totals of the whole walk from those of its bands, in raster order.
inline scan_totals combine(std::span<const band_totals> bands) {
  scan_totals t;
  if (bands.empty()) return t;
  t.first = bands.front().first;
  t.whole = std::all_of(bands.begin(), bands.end(), [](const band_totals& band) { return band.whole; });
  if (!t.whole) return t;
  t.last = bands.back().last;
  for (const band_totals& band : bands) take_band_ends(t, band.other, band.other_row, band.bottom);
  if (t.ink < 0) return t;
  const auto ink = static_cast<std::size_t>(t.ink);
  for (const band_totals& band : bands) {
    t.left = std::min(t.left, band.left[ink]);
    t.right = std::max(t.right, band.right[ink]);
  }
  return t;
}

template <typename Runs>
result<drawing_scan> scan_drawing(const Runs& runs) {
  band_totals whole;
  total_up_band(runs, -1, whole);
  return drawing_of(combine({&whole, 1}));
}

// For images judged by lightness, whose runs are classes, paper 0 and ink 1: the rows and columns
// that hold ink.
struct ink_totals {
  bool whole = false;
  int top = -1;
  int bottom = 0;
  std::int64_t left = std::numeric_limits<std::int64_t>::max();
  std::int64_t right = -1;

  // Another band's, below this one.
  void add(const ink_totals& below) {
    whole = whole && below.whole;
    if (below.top < 0) return;
    if (top < 0) top = below.top;
    bottom = below.bottom;
    left = std::min(left, below.left), right = std::max(right, below.right);
  }
};

template <typename Runs>
[[gnu::noinline, gnu::flatten]] ink_totals total_up_ink(const Runs& runs) {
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
  return {whole, top, bottom, left, right};
}

// The crop is the smallest rectangle that holds every ink pixel. Refused with data_ends_early, or
// no_drawing (no paper number: -1) when no pixel is ink.
inline result<drawing_scan> drawing_of(const ink_totals& t) {
  if (!t.whole) return errc::data_ends_early;
  if (t.top < 0) return error(errc::no_drawing, {-1});
  return drawing_scan{0, 1, static_cast<int>(t.left), t.top, static_cast<int>(t.right), t.bottom};
}

template <typename Runs>
result<drawing_scan> scan_ink(const Runs& runs) {
  return drawing_of(total_up_ink(runs));
}

}  // namespace quarvel
