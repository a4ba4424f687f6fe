// Where a decoded byte's offset lies among a band's rows: its row and that row's start, found by
// moving on from the row before, as the walks hand offsets on in order.
#pragma once

#include <cstdint>

namespace quarvel {

class row_cursor {
 public:
  // At row `y`, which begins `start` bytes from the walk's origin; rows are `stride` bytes apart.
  row_cursor(int y, std::int64_t start, std::int64_t stride)
      : y_(y), start_(start), end_(start + stride), stride_(stride) {}

  int y() const { return y_; }
  std::int64_t start() const { return start_; }
  std::int64_t end() const { return end_; }
  std::int64_t stride() const { return stride_; }

  // Moves on to the next row.
  void next_row() {
    ++y_;
    start_ = end_;
    end_ += stride_;
  }

  // Moves on to the row that holds offset `at`, at or past this row's start. With 5-byte rows from
  // offset 0, offset 12 lies in row 2, which begins at 10.
  void move_to(std::int64_t at) {
    if (at < end()) return;
    const std::int64_t rows = (at - start_) / stride_;
    y_ += static_cast<int>(rows);
    start_ += rows * stride_;
    end_ = start_ + stride_;
  }

 private:
  int y_;
  std::int64_t start_;
  std::int64_t end_;  // the next row's start, which most offsets are compared with
  std::int64_t stride_;
};

}  // namespace quarvel
