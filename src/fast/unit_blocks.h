// Run-length data classified 64 bytes at a time in the widest vectors the processor has, chosen when
// the program runs, and walks over it that pass long stretches of one value (the paper) at that speed.
//
// The data is a sequence of code units: a byte of 0xC0 and up is a count (its low 6 bits, 0 to 63)
// and the next byte its value, whatever that byte is; any other byte is a literal, a run of one. A
// byte below 0xC0 always ends a unit, so from a unit's first byte on, the bytes of 0xC0 and up that
// follow one another are count, value, count, ...: which bytes are counts is found for a whole block
// with a few operations on its bits, as the parity of each such stretch.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

#include "pcx_code_unit.h"

namespace quarvel {

inline constexpr std::size_t unit_block_bytes = 64;

// What the whole units of a block of 64 bytes that begins with a unit's first byte hold.
struct unit_block {
  std::uint64_t counts = 0;  // bit i: byte i is a count
  std::uint64_t pixels = 0;  // bit i: byte i is a unit's pixel byte, a literal or a count's value
  std::size_t size = 0;      // 64, or 63 when byte 63 is a count: its value is in the next block
  std::uint32_t decoded = 0;  // the bytes the units decode to: up to 32 x 63
  // At each unit's first byte (its count, or the literal), the bytes it decodes to; 0 elsewhere.
  alignas(unit_block_bytes) std::array<std::uint8_t, unit_block_bytes> lengths{};
};

// The block at `block`, 64 readable bytes.
unit_block classify_block(const std::uint8_t* block);
// The same, a byte at a time: the reference the vector code is held to.
unit_block classify_block_scalar(const std::uint8_t* block);

// The bytes that `data`, which begins with a unit's first byte, decodes to; a count whose value
// lies past its end yields nothing.
std::uint64_t decoded_length(std::span<const std::uint8_t> data);
std::uint64_t decoded_length_scalar(std::span<const std::uint8_t> data);

// Sets bit i % 64 of bits[i / 64] for each of the n bytes at `bytes` that equals `value`, leaving the
// others as they are: stored 8-bit rows' pixels of one value found 64 at a time.
void or_value_bits(const std::uint8_t* bytes, std::size_t n, std::uint8_t value, std::uint64_t* bits);
void or_value_bits_scalar(const std::uint8_t* bytes, std::size_t n, std::uint8_t value, std::uint64_t* bits);

// Where a walk over units stopped, always at a unit's first byte or the data's end.
struct walk_stop {
  const std::uint8_t* next;  // the first byte not walked
  std::int64_t offset;       // the decoded bytes before it, counted from the walk's start
  bool stopped;              // emit returned false, for the unit that ends at `next`
};

// Calls emit(offset, count, value) for each unit from `from` whose count is not 0 and whose value is
// not `skip`, in order, until emit returns false; stops before a unit that would pass `limit`
// decoded bytes or that the data's `end` cuts short. Offsets go on from from.offset.
template <typename Emit>
walk_stop walk_units_from(walk_stop from, const std::uint8_t* end, std::int64_t limit, std::uint8_t skip,
                          Emit&& emit) {
  const std::uint8_t* in = from.next;
  std::int64_t offset = from.offset;
  while (in != end) {
    const code_unit unit = next_unit(in, end);
    if (unit.next == nullptr || offset + unit.count > limit) return {in, offset, false};
    if (unit.count > 0 && unit.value != skip && !emit(offset, unit.count, unit.value)) {
      return {unit.next, offset + unit.count, true};
    }
    in = unit.next;
    offset += unit.count;
  }
  return {in, offset, false};
}

// The value of the unit whose first byte is at `in`, or -1 when the data's `end` cuts it short.
inline int unit_value(const std::uint8_t* in, const std::uint8_t* end) {
  if (in == end) return -1;
  const code_unit unit = next_unit(in, end);
  return unit.next == nullptr ? -1 : unit.value;
}

// The walk over `data` (which begins with a unit's first byte) a unit at a time, offsets from its
// start: the reference, and the walk's end where whole blocks run out.
template <typename Emit>
walk_stop walk_units_scalar(std::span<const std::uint8_t> data, std::int64_t limit, std::uint8_t skip, Emit&& emit) {
  return walk_units_from({data.data(), 0, false}, data.data() + data.size(), limit, skip, emit);
}

// A block that holds units for emit, as the vector walk lists it: for each unit, by its pixel byte
// i, offset word_offsets[i / 8] + before[i], count counts[i] and value data[i].
struct block_off_paper {
  const std::uint8_t* data;
  std::uint64_t off_paper;  // the pixel bytes of the units to emit, whose values are not the paper
  std::uint64_t same;   // the bytes equal to the first of those
  // Where the units whose pixel bytes lie in each 8 bytes begin to decode.
  std::array<std::int64_t, unit_block_bytes / 8> word_offsets;
  // At each pixel byte: the lengths of the units before it in its 8 bytes, and its own unit's.
  alignas(unit_block_bytes) std::array<std::uint8_t, unit_block_bytes> before;
  alignas(unit_block_bytes) std::array<std::uint8_t, unit_block_bytes> counts;
};

struct blocks_off_paper {
  static constexpr std::size_t capacity = 16;
  std::array<block_off_paper, capacity> blocks;
  std::size_t size = 0;
};

// Walks whole blocks from `at` (which it moves on) and lists those that hold units walk_units_from
// would emit, replacing what `list` held, while the list has room, a block fits in the data and its
// units end by `limit`. The data begins at `begin`. True when it stopped only for room in the list.
bool list_blocks_off_paper(const std::uint8_t* begin, walk_stop& at, const std::uint8_t* end, std::int64_t limit,
                       std::uint8_t skip, blocks_off_paper& list);

// The code of one target: the vector code, or the reference, which lists no blocks.
struct unit_kernels {
  unit_block (*classify_block)(const std::uint8_t* block);
  std::uint64_t (*decoded_length)(std::span<const std::uint8_t> data);
  bool (*list_blocks_off_paper)(const std::uint8_t* begin, walk_stop& at, const std::uint8_t* end, std::int64_t limit,
                            std::uint8_t skip, blocks_off_paper& list);
  void (*or_value_bits)(const std::uint8_t* bytes, std::size_t n, std::uint8_t value, std::uint64_t* bits);
};

struct unit_target {
  const char* name;
  const unit_kernels* kernels;
  bool supported;  // by this processor and its system
};

// The targets built, best first, the reference last: the functions above run the first supported.
// The tests hold each one this processor runs to the reference.
std::span<const unit_target> unit_targets();

// What a walk's `merge` did with the units of a block that it was offered as one stretch.
enum class merged { no, taken, stop };

// Takes no block's units as one: each is emitted.
struct merge_none {
  merged operator()(const auto&, std::int64_t, std::int64_t, std::uint8_t, std::uint8_t) const { return merged::no; }
};

// The walk over `data` as walk_units_scalar makes it, with the same result, a block at a time: the
// vector code passes over blocks that hold nothing but units of skip, and emit is called for the
// units of the others by the set bits of their masks. The blocks are listed by `list_blocks`. When
// the units to emit in a block all hold one value, or merge.of_one_kind(block) says they are alike
// where a merge has that, merge(emit, offset, end, first_value, last_value) may take them as one
// stretch, from the first's offset to the last's end, the units of skip between them included:
// merged::taken, or merged::stop when the walk should stop there, as for emit returning false; with
// merged::no each unit is emitted. Both are held by value, so that what they keep stays in registers.
template <typename Emit, typename Merge = merge_none>
walk_stop walk_units_with(decltype(&list_blocks_off_paper) list_blocks, std::span<const std::uint8_t> data,
                          std::int64_t limit, std::uint8_t skip, Emit emit, Merge merge = {}) {
  walk_stop at{data.data(), 0, false};
  const std::uint8_t* const end = data.data() + data.size();
  blocks_off_paper list;
  bool more = true;
  while (more) {
    more = list_blocks(data.data(), at, end, limit, skip, list);
    for (std::size_t b = 0; b < list.size; ++b) {
      const block_off_paper& block = list.blocks[b];
      const auto offset_of = [&block](std::size_t i) { return block.word_offsets[i / 8] + block.before[i]; };
      bool alike = (block.off_paper & ~block.same) == 0;
      if constexpr (requires { merge.of_one_kind(block); }) alike = alike || merge.of_one_kind(block);
      if (alike) {
        const auto first = static_cast<std::size_t>(std::countr_zero(block.off_paper));
        const auto last = static_cast<std::size_t>(63 - std::countl_zero(block.off_paper));
        const std::int64_t last_end = offset_of(last) + block.counts[last];
        const merged done = merge(emit, offset_of(first), last_end, block.data[first], block.data[last]);
        if (done == merged::stop) return {block.data + last + 1, last_end, true};
        if (done == merged::taken) continue;
      }
      for (std::uint64_t units = block.off_paper; units != 0; units &= units - 1) {
        const auto i = static_cast<std::size_t>(std::countr_zero(units));
        const std::int64_t offset = offset_of(i);
        const std::int64_t count = block.counts[i];
        if (!emit(offset, count, block.data[i])) return {block.data + i + 1, offset + count, true};
      }
    }
  }
  return walk_units_from(at, end, limit, skip, emit);
}

// The same, by the target this processor runs.
template <typename Emit, typename Merge = merge_none>
walk_stop walk_units(std::span<const std::uint8_t> data, std::int64_t limit, std::uint8_t skip, Emit emit,
                     Merge merge = {}) {
  return walk_units_with(list_blocks_off_paper, data, limit, skip, std::move(emit), std::move(merge));
}

}  // namespace quarvel
