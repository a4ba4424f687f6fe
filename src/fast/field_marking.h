// The second pass over run-length coded rows of one plane, marked by the offsets of their decoded
// bytes rather than run by run: each row is found once for all of its runs, and each run's boxes by
// a table of a row's fields, padding included. The box marker (box_marker.h) knows sizes and runs;
// the bits of a layout's fields and its rows' padding are known here.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "box_marker.h"
#include "packed_row_runs.h"
#include "row_cursor.h"

namespace quarvel {

// For each of the fields of `bits` bits (1, 2, 4 or 8) in the `row_bytes` decoded bytes of a row
// (the padding after its pixels included), the box of its column, or the target's width where it
// lies in none.
inline std::vector<int> boxes_of_fields(const box_marker& marker, std::int64_t row_bytes, int bits) {
  const std::vector<int>& column_of = marker.column_of();
  const int left = marker.drawing().left;
  const std::int64_t fields = row_bytes * (8 / bits);
  std::vector<int> boxes(static_cast<std::size_t>(fields), marker.target().width());
  const auto columns = std::min(static_cast<std::int64_t>(column_of.size()), fields - left);
  std::copy_n(column_of.begin(), std::max<std::int64_t>(columns, 0), boxes.begin() + left);
  return boxes;
}

// Marks runs of decoded bytes of Bits-bit pixels in one plane, handed on in raster order by their
// offsets, over a band of rows from row `begin`, where a box row begins (or the first row, above the
// crop), to rows_end or before: mark(at, n, value) for each run of n bytes (1 or more) of `value` at
// `at` bytes from `origin` bytes into row begin, rows being row_bytes apart (the padding after the
// pixels included), runs of the paper left out or not. A box row is marked in a copy, where a field
// that lies in no box marks the place past the row, and stored back when the next box row begins;
// rows above the crop mark a spare row. Runs are not cut to the crop's columns, where all of the ink
// lies (crop.h). Below 8 bits, a run marks the boxes from its first field of ink to its last where no
// gap between its fields of ink is longer than the marker's merge_gap, else each field's box.
template <int Bits>
class field_marker {
 public:
  // `boxes` is boxes_of_fields for these rows, `inks` where the drawing's ink lies in each byte, and
  // `rows` room for two rows of the target and a byte past each.
  field_marker(const box_marker& marker, int begin, std::int64_t row_bytes, std::int64_t origin,
               const std::vector<int>& boxes, const fields_of_value<Bits>& inks, std::uint8_t* rows)
      : width_(marker.target().width()), top_(marker.drawing().top),
        ink_(static_cast<std::uint8_t>(marker.target().foreground)), gap_(marker.merge_gap()), boxes_(boxes.data()),
        row_of_(marker.row_of().data()), target_rows_(marker.target().data().data()), inks_(inks), rows_(rows),
        marks_(rows + width_ + 1), row_(begin, -origin, row_bytes) {
    enter_row();
  }

  void operator()(std::int64_t at, std::int64_t n, std::uint8_t value) {
    if (at >= row_.end()) move_to(at);
    if (inks_.of[value].mask == 0) return;
    if (at + n <= row_.end()) {
      mark_in_row(at - row_.start(), n, value);
      return;
    }
    while (n > 0) {  // rare: a run that crosses a row's end
      const std::int64_t taken = std::min(n, row_.end() - at);
      mark_in_row(at - row_.start(), taken, value);
      at += taken, n -= taken;
      if (n > 0) {
        row_.next_row();
        enter_row();
      }
    }
  }

  // Stores the box row marked last.
  void finish() const {
    if (box_row_ >= 0) std::memcpy(target_row(), rows_, static_cast<std::size_t>(width_));
  }

 private:
  static constexpr int fields = 8 / Bits;

  std::uint8_t* target_row() const { return target_rows_ + std::int64_t{box_row_} * width_; }

  // The row's box row, its marks begun from the target's where it changes.
  void enter_row() {
    const int y = row_.y();
    const int now = y < top_ ? -1 : row_of_[y - top_];
    if (now == box_row_) return;
    finish();
    box_row_ = now;
    marks_ = rows_ + (now < 0 ? width_ + 1 : 0);
    if (now >= 0) std::memcpy(marks_, target_row(), static_cast<std::size_t>(width_));
  }

  void move_to(std::int64_t at) {
    row_.move_to(at);
    enter_row();
  }

  // The n bytes of `value` from byte x of the row on. What a mark reads is held in locals, as a store
  // of a byte could change the members for all the compiler knows.
  void mark_in_row(std::int64_t x, std::int64_t n, std::uint8_t value) {
    std::uint8_t* const marks = marks_;
    const int* const boxes = boxes_;
    const std::uint8_t ink = ink_;
    if constexpr (Bits == 8) {
      box_marker::mark_boxes(marks, boxes[x], boxes[x + n - 1], ink);
    } else {
      const typename fields_of_value<Bits>::where& in = inks_.of[value];
      const std::int64_t first = x * fields, last = (x + n - 1) * fields;
      if ((n == 1 ? in.gap_within : in.gap_across) <= gap_) {
        box_marker::mark_boxes(marks, boxes[first + in.first], boxes[last + in.last], ink);
        return;
      }
      // Rare, boxes narrower than the gaps: each field of ink marks its box, and with the field before
      // it, when that is ink, the boxes between theirs, as a run of them does.
      std::int64_t previous = -2;
      for (std::int64_t p = first; p <= last; p += fields) {
        for (int i = 0; i < fields; ++i) {
          if ((in.mask & 0x80u >> i) == 0) continue;
          const std::int64_t field = p + i;
          box_marker::mark_boxes(marks, boxes[field == previous + 1 ? previous : field], boxes[field], ink);
          previous = field;
        }
      }
    }
  }

  const int width_;
  const int top_;
  const std::uint8_t ink_;
  const std::int64_t gap_;
  const int* const boxes_;
  const int* const row_of_;
  std::uint8_t* const target_rows_;
  const fields_of_value<Bits>& inks_;
  std::uint8_t* const rows_;  // the box row's marks, and the spare row's
  std::uint8_t* marks_;       // the marks of the row being walked
  row_cursor row_;
  int box_row_ = -1;          // that row y marks, -1 for none
};

// The marking of a band of rows by field_marker: walk(mark) hands it the band's runs. Inlined whole,
// so that the marker's state stays in registers.
template <int Bits, typename Walk>
[[gnu::flatten]] void mark_field_runs(const box_marker& marker, int begin, std::int64_t row_bytes, std::int64_t origin,
                                      const std::vector<int>& boxes, Walk&& walk) {
  const fields_of_value<Bits> inks(marker.drawing().foreground);
  std::vector<std::uint8_t> rows(2 * static_cast<std::size_t>(marker.target().width() + 1));
  field_marker<Bits> mark(marker, begin, row_bytes, origin, boxes, inks, rows.data());
  walk(mark);
  mark.finish();
}

}  // namespace quarvel
