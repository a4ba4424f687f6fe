#include "decoded_runs.h"

namespace quarvel {

value_table identity_table() {
  value_table table;
  for (std::size_t i = 0; i < table.size(); ++i) table[i] = static_cast<std::uint8_t>(i);
  return table;
}

void run_record::keep(int y, std::int64_t x, std::int64_t x_end, int value) {
  if (gap_ < 0) gap_ = value;
  if (value == gap_ || dropped_) return;
  // Three varints of at most 10 bytes and the value: checked first, so that the vector's doubling
  // never takes it past the bound.
  constexpr std::size_t longest_entry = 31;
  if (bytes_.size() + longest_entry > bound_) {
    dropped_ = true;
    std::vector<std::uint8_t>().swap(bytes_);
    return;
  }
  if (y != last_y_) {
    put_varint(static_cast<std::uint64_t>(y - last_y_));
    last_y_ = y;
    last_end_ = 0;
  } else {
    put_varint(0);
  }
  put_varint(static_cast<std::uint64_t>(x - last_end_));
  put_varint(static_cast<std::uint64_t>(x_end - x - 1));
  bytes_.push_back(static_cast<std::uint8_t>(value));
  last_end_ = x_end;
}

void run_record::put_varint(std::uint64_t value) {
  while (value >= 0x80) {
    bytes_.push_back(static_cast<std::uint8_t>(value | 0x80));
    value >>= 7;
  }
  bytes_.push_back(static_cast<std::uint8_t>(value));
}

}  // namespace quarvel
