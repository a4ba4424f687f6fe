// Line-preserving reduction: a target pixel is ink whenever the source box it stands for holds ink.
// It knows sizes and runs only, whatever the file they came from.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "crop.h"
#include "packed_row_runs.h"
#include "quarvel/bitmap.h"
#include "quarvel/error.h"

namespace quarvel {

// Sizes and the float ratio of the box bounds are derived in the 80-bit extended format, each
// operation rounded on its own, so that every size and box is the same on every build.
static_assert(std::numeric_limits<long double>::digits == 64,
              "long double must be the 80-bit extended format");

// The target size with a side marked derive_side filled in from the drawing's; a derived side
// beyond the 32-bit range is larger than any drawing and left for check_target to refuse. no_pixels
// when a side is below 1.
struct target_size {
  int width;
  int height;
};
result<target_size> complete_size(int width, int height, int drawing_width, int drawing_height);

struct target;
// The size a request's target comes to for a drawing: complete_size, within the box it fits (`fit`)
// and no larger than the drawing with shrink_only.
result<target_size> size_for(const target& size, int drawing_width, int drawing_height);

// Whether a drawing of drawing_width x drawing_height can be reduced to w x h: larger_than_drawing
// when a side exceeds the drawing's, no_pixels when one is below 1.
error check_target(int w, int h, int drawing_width, int drawing_height);

// The first source column (or row) of each of the `target` boxes along a side of `source` pixels,
// and one entry more, the end of the last box: box j spans [first[j], first[j + 1]).
std::vector<int> box_starts(int source, int target, box_bounds bounds);

// For each source pixel along a side, the box it falls in (its target column or row), up to the end
// of the last box: a pixel the float ratio leaves out past it is not listed.
std::vector<int> box_of_pixels(int source, int target, box_bounds bounds);

// The second pass: marks `target` (paper where nothing is marked, its size checked) with its
// foreground wherever a box of the crop holds a run of the drawing's ink; each run marks the boxes
// from that of its first pixel to that of its last in its row's box row. The runs have been scanned
// whole, so they can't run short. Bands of rows that begin where box rows begin (band_begin) mark
// rows of the target of their own, so they can be marked at once.
class box_marker {
 public:
  box_marker(const drawing_scan& drawing, bitmap& target, box_bounds bounds)
      : drawing_(drawing), target_(target), column_of_(box_of_pixels(drawing.width(), target.width(), bounds)),
        row_of_(box_of_pixels(drawing.height(), target.height(), bounds)), narrowest_(narrowest_box(column_of_)),
        box_end_(ends_of_boxes(column_of_, target.width())) {}

  // The longest gap of paper between two runs of ink in a row that can be marked as one run from the
  // first's start to the last's end: each box between their boxes lies inside that stretch and is
  // wider than the gap, so it holds ink either way. -1 when a box holds no pixel.
  std::int64_t merge_gap() const { return narrowest_ - 1; }

  // The first source row past the last box row.
  int rows_end() const { return drawing_.top + static_cast<int>(row_of_.size()); }

  // The first source row from `y` on that begins a box row, or that lies past the last box: the crop's
  // top for any row above it, as those rows mark nothing.
  int band_begin(int y) const {
    if (y <= drawing_.top) return drawing_.top;
    while (y < rows_end() && row_of_[static_cast<std::size_t>(y - drawing_.top)] ==
                               row_of_[static_cast<std::size_t>(y - 1 - drawing_.top)]) {
      ++y;
    }
    return y;
  }

  // The second pass over rows begin to end (which begin and end where box rows do) from each row's
  // ink as bits, for rows whose pixels can be compared many at a time: ink_bits(y, x, n, bits) sets
  // bit i % 64 of bits[i / 64] where pixel x + i of row y is ink, for i below n (the crop's columns
  // that lie in boxes), leaving the bits set before it. The bits of a box row's rows are gathered,
  // then each box that holds one is marked, the search going on from the next box. It marks what
  // mark does as every box holds a pixel, the target being no larger than the crop (check_target).
  template <typename InkBits>
  void mark_bits(int begin, int end, InkBits&& ink_bits) const {
    const int top = drawing_.top;
    const int last_row_end = std::min(end, rows_end());
    const auto columns = static_cast<std::int64_t>(column_of_.size());
    const auto ink = static_cast<std::uint8_t>(target_.foreground);
    std::vector<std::uint64_t> bits(static_cast<std::size_t>((columns + 63) / 64));
    for (int y = std::max(begin, top); y < last_row_end;) {
      const int box_row = row_of_[static_cast<std::size_t>(y - top)];
      for (; y < last_row_end && row_of_[static_cast<std::size_t>(y - top)] == box_row; ++y) {
        ink_bits(y, drawing_.left, columns, bits.data());
      }
      std::uint8_t* const row = target_.data().data() + std::int64_t{box_row} * target_.width();
      for (std::int64_t x = next_bit(bits, 0); x < columns;) {
        const int box = column_of_[static_cast<std::size_t>(x)];
        row[box] = ink;
        x = next_bit(bits, box_end_[static_cast<std::size_t>(box)]);
      }
      std::fill(bits.begin(), bits.end(), 0);
    }
  }

  // The walk is inlined whole into it, as the scan's is (crop.h), so that its state stays in
  // registers; the visit holds copies of it, which the compiler keeps there where it reloaded
  // references after every store (bench/NOTES.md).
  template <typename Runs>
  [[gnu::noinline, gnu::flatten]] void mark(const Runs& runs) const {
    const int w = target_.width();
    const std::int64_t columns_begin = drawing_.left;
    const std::int64_t columns_end = drawing_.left + static_cast<std::int64_t>(column_of_.size());
    const int past_boxes = rows_end();
    const int top = drawing_.top;
    const int foreground = drawing_.foreground;
    const auto ink = static_cast<std::uint8_t>(target_.foreground);  // the drawing's ink, or its class
    // Held here, not read through members, which a store of a byte could change.
    std::uint8_t* const rows = target_.data().data();
    const int* const column_of = column_of_.data();
    const int* const row_of = row_of_.data();
    for_each_run(runs, [=](int y, std::int64_t x, std::int64_t x_end, int value) {
      if (y >= past_boxes) return false;  // the rest lies below the last box
      if (value != foreground || y < top) return true;
      const std::int64_t from = std::max(x, columns_begin);
      const std::int64_t to = std::min(x_end, columns_end);
      if (from >= to) return true;
      const std::int64_t row = std::int64_t{row_of[y - top]} * w;
      mark_boxes(rows + row, column_of[from - columns_begin], column_of[to - 1 - columns_begin], ink);
      return true;
    });
  }

  // What the walks that mark from a file's own layout need (field_marking.h).
  const drawing_scan& drawing() const { return drawing_; }
  bitmap& target() const { return target_; }
  // Of each of the crop's columns (rows), from its left (top), the box it falls in.
  const std::vector<int>& column_of() const { return column_of_; }
  const std::vector<int>& row_of() const { return row_of_; }

  // Boxes first_box to last_box of a row marked. Most runs fall in one box or two: the ends are
  // stored without a branch on which.
  static void mark_boxes(std::uint8_t* row, int first_box, int last_box, std::uint8_t ink) {
    row[first_box] = ink;
    row[last_box] = ink;
    if (last_box - first_box > 1) {
      std::memset(row + first_box + 1, ink, static_cast<std::size_t>(last_box - first_box) - 1);
    }
  }

 private:
  const drawing_scan& drawing_;
  bitmap& target_;
  std::vector<int> column_of_;
  std::vector<int> row_of_;
  std::int64_t narrowest_;
  std::vector<std::int64_t> box_end_;  // of each box, the first pixel (from the crop's left) past it

  // For each of `boxes` boxes, from each pixel's box: one past its last pixel, or 0 when it holds none.
  static std::vector<std::int64_t> ends_of_boxes(const std::vector<int>& box_of, int boxes) {
    std::vector<std::int64_t> ends(static_cast<std::size_t>(boxes));
    for (std::size_t i = 0; i < box_of.size(); ++i) {
      ends[static_cast<std::size_t>(box_of[i])] = static_cast<std::int64_t>(i) + 1;
    }
    return ends;
  }

  // The first set bit of `bits` from `from` on, or where the bits end; none is set past the columns.
  static std::int64_t next_bit(const std::vector<std::uint64_t>& bits, std::int64_t from) {
    auto word = static_cast<std::size_t>(from / 64);
    if (word >= bits.size()) return static_cast<std::int64_t>(bits.size()) * 64;
    std::uint64_t rest = bits[word] & (~std::uint64_t{0} << (from % 64));
    while (rest == 0) {
      if (++word == bits.size()) return static_cast<std::int64_t>(bits.size()) * 64;
      rest = bits[word];
    }
    return static_cast<std::int64_t>(word) * 64 + std::countr_zero(rest);
  }

  // The fewest pixels of a box that holds any, or 0 when one holds none, from each pixel's box.
  static std::int64_t narrowest_box(const std::vector<int>& box_of) {
    std::int64_t narrowest = std::numeric_limits<std::int64_t>::max(), width = 0;
    for (std::size_t i = 0; i < box_of.size(); ++i) {
      if (i > 0 && box_of[i] != box_of[i - 1]) {
        if (box_of[i] != box_of[i - 1] + 1) return 0;
        narrowest = std::min(narrowest, width), width = 0;
      }
      ++width;
    }
    return std::min(narrowest, width);
  }
};

template <typename Runs>
void mark_ink(const Runs& runs, const drawing_scan& drawing, bitmap& target, box_bounds bounds) {
  box_marker(drawing, target, bounds).mark(runs);
}

}  // namespace quarvel
