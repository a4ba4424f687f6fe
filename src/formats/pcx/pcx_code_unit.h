// The unit of PCX run-length data: a count byte (its two high bits set, a count of 0 to 63 in the
// others) and the value it repeats, or a byte below 0xC0 that stands for itself. Every scalar walk
// over the data reads its units here; the vector code (unit_blocks.h) classifies them in blocks of
// its own, and the tests hold it to these.
#pragma once

#include <cstddef>
#include <cstdint>

#include "quarvel/pcx.h"

namespace quarvel {

// Whether `byte` is a count, the first of a unit of two bytes.
constexpr bool is_count(std::uint8_t byte) { return (byte & pcx_run_flag) == pcx_run_flag; }

struct code_unit {
  const std::uint8_t* next;  // the first byte after the unit; null when the data ends within it
  std::int64_t count;        // the bytes it decodes to: 0 to 63 for a count, 1 for a byte of its own
  std::uint8_t value;
};

// The unit whose first byte is at `in`, where two bytes can be read, found without a branch on its
// kind, which the data decides unpredictably: for loops whose work is the same for either kind.
inline code_unit unit_at(const std::uint8_t* in) {
  const std::uint8_t first = in[0];
  const bool counted = is_count(first);
  return {in + (counted ? 2 : 1), counted ? first & pcx_largest_read_count : 1, in[counted ? 1 : 0]};
}

// The unit whose first byte is at `in`, the data ending at `end` (after `in`).
inline code_unit next_unit(const std::uint8_t* in, const std::uint8_t* end) {
  if (!is_count(*in)) return {in + 1, 1, *in};
  if (in + 1 == end) return {nullptr, 0, 0};
  return {in + 2, *in & pcx_largest_read_count, in[1]};
}

// Where a walk of run-length data begins: the next code unit, after what remains of a run that
// began before it.
struct stream_position {
  std::size_t next_unit = 0;   // offset into the data
  std::int64_t run_left = 0;   // bytes of the earlier run still to come
  std::uint8_t run_value = 0;  // their value
};

}  // namespace quarvel
