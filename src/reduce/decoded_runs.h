// Run sources (run_source.h) over every reader: a source's decoded rows, values classified through a
// table, and a compact record of a walk's runs that a second pass replays instead of decoding again.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "quarvel/error.h"
#include "packed_row_runs.h"
#include "run_source.h"
#include "source_image.h"

namespace quarvel {

// What each value becomes: a class (paper 0, ink 1) or the value itself.
using value_table = std::array<std::uint8_t, 256>;
value_table identity_table();

// A source's rows as runs of their values mapped through `table`. A walk that the decoder stops
// returns false and leaves the decoder's error in failure().
class decoded_runs {
 public:
  decoded_runs(const source_image& source, const value_table& table)
      : source_(source), table_(table), level_(threshold_of(table)) {}

  const source_description& description() const { return source_.description(); }
  const error& failure() const { return failure_; }
  // Of the first pixel, once a walk has passed it: its value through the table, and its alpha.
  int first_value() const { return first_value_; }
  std::uint8_t first_alpha() const { return first_alpha_; }

  template <typename Visit>
  friend bool for_each_run(const decoded_runs& runs, Visit&& visit) {
    const source_description& about = runs.source_.description();
    const std::int64_t width = about.width;
    result<std::unique_ptr<row_decoder>> rows = runs.source_.rows();
    if (!rows.ok()) return runs.stopped(rows.failure());
    const value_table& table = runs.table_;
    if (auto* packed = about.packed ? dynamic_cast<packed_row_decoder*>(rows->get()) : nullptr) {
      return runs.walk_packed(*packed, visit);
    }
    std::vector<std::uint8_t> row(static_cast<std::size_t>(width));
    for (int y = 0; y < about.height; ++y) {
      if (error failed = (*rows)->next(row.data()); !failed.ok()) return runs.stopped(std::move(failed));
      if (y == 0) runs.first_alpha_ = (*rows)->first_alpha();
      // The row's values become their classes in place; runs of a class are then found a word at
      // a time, as most of a drawing is long stretches of paper.
      if (runs.level_ >= 0) {
        // A level on lightness: a comparison the compiler makes many bytes at a time.
        const auto lightest_ink = static_cast<std::uint8_t>(runs.level_ - 1);
        if (runs.level_ == 0) std::fill(row.begin(), row.end(), std::uint8_t{0});
        else for (std::uint8_t& value : row) value = value <= lightest_ink;
      } else {
        for (std::uint8_t& value : row) value = table[value];
      }
      if (y == 0) runs.first_value_ = row[0];
      for (std::int64_t x = 0; x < width;) {
        const std::uint8_t value = row[static_cast<std::size_t>(x)];
        const std::int64_t x_end = end_of_run(row.data(), x + 1, width, value);
        if (!visit(y, x, x_end, value)) return true;
        x = x_end;
      }
    }
    return true;
  }

 private:
  // Packed rows walked a word at a time: a run ends where the bits change.
  template <typename Visit>
  bool walk_packed(packed_row_decoder& rows, Visit&& visit) const {
    const source_description& about = source_.description();
    const std::int64_t width = about.width;
    const std::array<std::uint8_t, 2> classes = {table_[about.bit_values[0]], table_[about.bit_values[1]]};
    // Room for a whole word's load past the row's last byte.
    std::vector<std::uint8_t> bits(static_cast<std::size_t>((width + 7) / 8) + sizeof(std::uint64_t));
    for (int y = 0; y < about.height; ++y) {
      if (error failed = rows.next_packed(bits.data()); !failed.ok()) return stopped(std::move(failed));
      if (y == 0) first_value_ = classes[bits[0] >> 7];
      if (classes[0] == classes[1]) {
        if (!visit(y, 0, width, classes[0])) return true;
        continue;
      }
      for (std::int64_t x = 0; x < width;) {
        const int bit = (bits[static_cast<std::size_t>(x / 8)] >> (7 - x % 8)) & 1;
        const std::int64_t x_end = next_change(bits.data(), x, width, bit);
        if (!visit(y, x, x_end, classes[static_cast<std::size_t>(bit)])) return true;
        x = x_end;
      }
    }
    return true;
  }

  // The level L when the table classes every value below L as ink (1) and the rest as paper (0),
  // as a threshold on lightness does; else -1.
  static int threshold_of(const value_table& table) {
    int level = 0;
    while (level < 256 && table[static_cast<std::size_t>(level)] == 1) ++level;
    for (int v = level; v < 256; ++v) {
      if (table[static_cast<std::size_t>(v)] != 0) return -1;
    }
    return level;
  }

  bool stopped(error failure) const {
    failure_ = std::move(failure);
    return false;
  }

  const source_image& source_;
  const value_table& table_;
  int level_;  // threshold_of(table_)
  mutable error failure_;
  mutable int first_value_ = -1;
  mutable std::uint8_t first_alpha_ = 255;
};

// Another run source's runs, each value mapped through `table`.
template <typename Runs>
struct classified_runs {
  const Runs& inner;
  const value_table& table;

  template <typename Visit>
  friend bool for_each_run(const classified_runs& runs, Visit&& visit) {
    return for_each_run(runs.inner, [&](int y, std::int64_t x, std::int64_t x_end, int value) {
      return visit(y, x, x_end, static_cast<int>(runs.table[static_cast<std::size_t>(value)]));
    });
  }
};

// The runs of one walk over an image, kept compactly as varints, those of one value (the gap,
// usually the paper) left out: replayed, it is a run source of the whole image again, the gaps
// filled in. A record that would pass its bound is dropped, and the caller walks the source again.
class run_record {
 public:
  // `gap` < 0: the first run's value.
  run_record(int width, int height, int gap, std::size_t bound)
      : width_(width), height_(height), gap_(gap), bound_(bound) {}

  void keep(int y, std::int64_t x, std::int64_t x_end, int value);
  // Every run of a whole walk is kept.
  bool complete() const { return !dropped_ && gap_ >= 0; }
  std::size_t size() const { return bytes_.size(); }

  template <typename Visit>
  friend bool for_each_run(const run_record& record, Visit&& visit) {
    const std::uint8_t* in = record.bytes_.data();
    const std::uint8_t* const end = in + record.bytes_.size();
    const std::int64_t width = record.width_;
    const int gap = record.gap_;
    int next_y = 0;  // the row of the next kept run; the height when there is none
    std::int64_t next_x = 0;
    std::int64_t next_end = 0;
    int next_value = 0;
    const auto read_next = [&] {
      if (in == end) {
        next_y = record.height_;
        return;
      }
      const auto dy = static_cast<int>(take_varint(in));
      if (dy > 0) next_end = 0;
      next_y += dy;
      next_x = next_end + static_cast<std::int64_t>(take_varint(in));
      next_end = next_x + static_cast<std::int64_t>(take_varint(in)) + 1;
      next_value = *in++;
    };
    read_next();
    for (int y = 0; y < record.height_; ++y) {
      std::int64_t x = 0;
      while (next_y == y) {
        if (next_x > x && !visit(y, x, next_x, gap)) return true;
        if (!visit(y, next_x, next_end, next_value)) return true;
        x = next_end;
        read_next();
      }
      if (x < width && !visit(y, x, width, gap)) return true;
    }
    return true;
  }

 private:
  static std::uint64_t take_varint(const std::uint8_t*& in) {
    std::uint64_t value = 0;
    for (int shift = 0;; shift += 7) {
      const std::uint8_t byte = *in++;
      value |= std::uint64_t{byte & 0x7Fu} << shift;
      if (byte < 0x80) return value;
    }
  }
  void put_varint(std::uint64_t value);

  std::vector<std::uint8_t> bytes_;
  int width_;
  int height_;
  int gap_;
  std::size_t bound_;
  bool dropped_ = false;
  int last_y_ = 0;
  std::int64_t last_end_ = 0;
};

// Another run source's walk, kept in a record as it passes.
template <typename Runs>
struct recording {
  const Runs& inner;
  run_record& record;

  template <typename Visit>
  friend bool for_each_run(const recording& runs, Visit&& visit) {
    return for_each_run(runs.inner, [&](int y, std::int64_t x, std::int64_t x_end, int value) {
      runs.record.keep(y, x, x_end, value);
      return visit(y, x, x_end, value);
    });
  }
};

// How many pixels hold each value; false when the data ends first.
template <typename Runs>
bool count_values(const Runs& runs, std::array<std::uint64_t, 256>& counts) {
  counts.fill(0);
  return for_each_run(runs, [&](int, std::int64_t x, std::int64_t x_end, int value) {
    counts[static_cast<std::size_t>(value)] += static_cast<std::uint64_t>(x_end - x);
    return true;
  });
}

}  // namespace quarvel
