// The vector code of unit_blocks.h, compiled once for each target with that target's flags, so
// that it is Highway's static target: QUARVEL_UNIT_TARGET names it. Each object defines only its
// table of kernels, in its target's namespace; unit_blocks.cc picks one when the program runs.
// Highway is used for its headers alone: without its debug checks, nothing here calls into libhwy.
#define HWY_IS_DEBUG_BUILD 0
#include <hwy/highway.h>

#include <bit>
#include <cstring>

#include "unit_blocks.h"

static_assert(HWY_STATIC_TARGET == QUARVEL_UNIT_TARGET, "the target's flags don't make it Highway's static target");

namespace quarvel::HWY_NAMESPACE {
// Everything but the table is local to the object: a function of vague linkage compiled with this
// target's instructions could otherwise be the copy that the linker keeps for every object. For the
// same reason std::array is indexed through data(), whose call compilers inline even where they
// leave operator[] out of line (clang with UndefinedBehaviorSanitizer).
namespace {

namespace hn = hwy::HWY_NAMESPACE;

using byte_tag = hn::ScalableTag<std::uint8_t>;
constexpr std::size_t lanes = hn::MaxLanes(byte_tag());
constexpr std::size_t vectors = unit_block_bytes / lanes;
static_assert(vectors * lanes == unit_block_bytes);
// Mask bits and sums of bytes are moved between words and bytes as they lie in memory.
static_assert(std::endian::native == std::endian::little);

// The most bytes a block's units decode to: 32 counts of 63.
constexpr std::int64_t most_decoded = unit_block_bytes / 2 * pcx_largest_read_count;

// What a block's bits say of its units. The walks take blocks 64 bytes apart, so that where each
// begins never waits on the block before; a block then begins with a count's value (`carry`, 1)
// when the one before ends with the count.
struct unit_bits {
  std::uint64_t counts;     // the last byte's too
  std::uint64_t pixels;     // the first byte's too
  std::uint64_t firsts;     // of the units that begin in the block and end in it: counts and literals
  std::uint64_t carry_out;  // 1 when the last byte is a count
};

// From the block's bytes of 0xC0 and up, `high`. Past a carried value, each stretch of them begins
// with a count and then alternates value, count, ...: the counts are the stretch's bits at its first
// bit's parity. Adding the first bits at even places carries through those stretches and clears
// them, leaving the stretches that begin at odd places. Of the bytes 0x41 0xC2 0xC5 0xC1 0xFF 0x10
// 0xC3 0xC4, `high` holds bits 1 to 4 and 6 to 7; adding bit 6 clears 6 and 7, so from_odd is 1 to 4;
// the counts are the odd bits of that stretch, 1 and 3, and the even bits of the other, 6.
HWY_INLINE unit_bits unit_bits_of(std::uint64_t high, std::uint64_t carry) {
  constexpr std::uint64_t even = 0x5555555555555555;
  const std::uint64_t stretches = high & ~carry;
  const std::uint64_t starts = stretches & ~(stretches << 1);
  const std::uint64_t from_odd = stretches & (stretches + (starts & even));
  const std::uint64_t counts = (stretches & ~from_odd & even) | (from_odd & ~even);
  // counts >> 63, found from the last stretch alone, so that the next block's carry waits on little:
  // a stretch that begins after a byte below 0xC0 ends in a count when its length is odd.
  const int last_stretch = std::countl_one(high);
  const std::uint64_t carry_out = last_stretch == 64 ? carry : static_cast<std::uint64_t>(last_stretch & 1);
  const std::uint64_t literals = ~counts & ~(counts << 1 | carry);
  return {counts, ~counts, (counts & ~(carry_out << 63)) | literals, carry_out};
}

// Lane i of a mask over one vector of bytes as bit i.
HWY_INLINE std::uint64_t bits_of(hn::Mask<byte_tag> mask) {
  std::uint8_t bytes[8] = {};
  hn::StoreMaskBits(byte_tag(), mask, bytes);
  std::uint64_t bits;
  std::memcpy(&bits, bytes, sizeof bits);
  return bits;
}

HWY_INLINE hn::Mask<byte_tag> mask_of(std::uint64_t bits) {
  std::uint8_t bytes[8];
  std::memcpy(bytes, &bits, sizeof bits);  // lane i's bit is bit i % 8 of byte i / 8
  return hn::LoadMaskBits(byte_tag(), bytes);
}

// One block, loaded and classified, with the lengths of the units it holds whole (at their first
// bytes, as unit_block has them) in vectors.
struct loaded_block {
  hn::Vec<byte_tag> bytes[vectors];
  hn::Mask<byte_tag> high[vectors];  // 0xC0 and up
  hn::Vec<byte_tag> lengths[vectors];
  unit_bits bits;
};

HWY_INLINE void load_block(const std::uint8_t* block, std::uint64_t carry, loaded_block& b) {
  const byte_tag d;
  const auto flag = hn::Set(d, pcx_run_flag);
  std::uint64_t high_bits = 0;
  for (std::size_t k = 0; k < vectors; ++k) {
    b.bytes[k] = hn::LoadU(d, block + k * lanes);
    b.high[k] = hn::Eq(hn::And(b.bytes[k], flag), flag);
    high_bits |= bits_of(b.high[k]) << (k * lanes);
  }
  b.bits = unit_bits_of(high_bits, carry);
  const auto count_bits = hn::Set(d, pcx_largest_read_count);
  for (std::size_t k = 0; k < vectors; ++k) {
    const auto length = hn::IfThenElse(b.high[k], hn::And(b.bytes[k], count_bits), hn::Set(d, 1));
    b.lengths[k] = hn::IfThenElseZero(mask_of(b.bits.firsts >> (k * lanes)), length);
  }
}

using sums_tag = hn::Repartition<std::uint64_t, byte_tag>;

HWY_INLINE hn::Vec<sums_tag> sums_of(const loaded_block& b) {
  auto sums = hn::SumsOf8(b.lengths[0]);
  for (std::size_t k = 1; k < vectors; ++k) sums = hn::Add(sums, hn::SumsOf8(b.lengths[k]));
  return sums;
}

HWY_INLINE std::int64_t total_of(hn::Vec<sums_tag> sums) {
  return static_cast<std::int64_t>(hn::GetLane(hn::SumOfLanes(sums_tag(), sums)));
}

// The length of the unit whose count is a block's last byte, when it is one.
HWY_INLINE std::int64_t carried_length(const std::uint8_t* block, std::uint64_t carry_out) {
  return static_cast<std::int64_t>(block[unit_block_bytes - 1] & pcx_largest_read_count) *
         static_cast<std::int64_t>(carry_out);
}

unit_block classify_block(const std::uint8_t* block) {
  loaded_block b;
  load_block(block, 0, b);
  unit_block classified;
  const std::uint64_t last_count = b.bits.carry_out << 63;
  classified.counts = b.bits.counts & ~last_count;
  classified.pixels = b.bits.pixels;
  classified.size = unit_block_bytes - b.bits.carry_out;
  classified.decoded = static_cast<std::uint32_t>(total_of(sums_of(b)));
  for (std::size_t k = 0; k < vectors; ++k) hn::Store(b.lengths[k], byte_tag(), classified.lengths.data() + k * lanes);
  return classified;
}

std::uint64_t decoded_length(std::span<const std::uint8_t> data) {
  const std::uint8_t* in = data.data();
  const std::uint8_t* const end = in + data.size();
  auto sums = hn::Zero(sums_tag());
  std::int64_t carried = 0;  // the lengths of units that cross from block to block
  std::uint64_t carry = 0;
  std::int64_t carry_length = 0;
  loaded_block b;
  for (; static_cast<std::size_t>(end - in) >= unit_block_bytes; in += unit_block_bytes) {
    load_block(in, carry, b);
    sums = hn::Add(sums, sums_of(b));
    carried += carry_length;
    carry = b.bits.carry_out;
    carry_length = carried_length(in, carry);
  }
  // A unit that the last block cuts is left to the rest.
  return static_cast<std::uint64_t>(total_of(sums) + carried) + decoded_length_scalar({in - carry, end});
}

// The bits of the block's bytes equal to `value`.
HWY_INLINE std::uint64_t bytes_equal_to(const loaded_block& b, hn::Vec<byte_tag> value) {
  std::uint64_t equal = 0;
  for (std::size_t k = 0; k < vectors; ++k) equal |= bits_of(hn::Eq(b.bytes[k], value)) << (k * lanes);
  return equal;
}

// Each unit's length at its pixel byte (`values` the bits of the bytes that are a count's value),
// from the count before a value (the carried one's in the block before, at `before_block`) or the
// literal's 1, stored in the list's block, and within each 8 bytes the sum of those before each
// byte, by shifts: 8 bytes' lengths come to 4 x 63 + 1 at most, as values are a count apart. Of
// 8 bytes 0xC3 0x07 0x41 0xC2 0x07 ..., the lengths at bytes 0 to 4 are 0 3 1 0 2 and the sums
// before them 0 0 3 4 4. Returns the bits of the bytes whose unit decodes to nothing (counts of 0,
// and the counts themselves), and leaves each 8 bytes' total in word_lengths.
HWY_INLINE std::uint64_t stage_lengths(const loaded_block& b, const std::uint8_t* before_block, std::uint64_t values,
                                       block_off_paper& block, std::uint64_t* word_lengths) {
  const byte_tag d;
  const sums_tag words;
  const auto count_bits = hn::Set(d, pcx_largest_read_count);
  std::uint64_t empty = 0;
  for (std::size_t k = 0; k < vectors; ++k) {
    const auto counts_before = hn::And(hn::LoadU(d, before_block + k * lanes), count_bits);
    const auto lengths =
        hn::IfThenElse(mask_of(values >> (k * lanes)), counts_before, hn::IfThenZeroElse(b.high[k], b.lengths[k]));
    auto sums = hn::BitCast(words, lengths);
    sums = hn::Add(sums, hn::ShiftLeft<8>(sums));
    sums = hn::Add(sums, hn::ShiftLeft<16>(sums));
    sums = hn::Add(sums, hn::ShiftLeft<32>(sums));
    hn::Store(lengths, d, block.counts.data() + k * lanes);
    hn::Store(hn::Sub(hn::BitCast(d, sums), lengths), d, block.before.data() + k * lanes);
    hn::Store(hn::ShiftRight<56>(sums), words, word_lengths + k * lanes / 8);
    empty |= bits_of(hn::Eq(lengths, hn::Zero(d))) << (k * lanes);
  }
  return empty;
}

// Where the units of each 8 bytes of the block begin to decode, the block beginning at `offset`;
// returns where it ends.
HWY_INLINE std::int64_t place_words(std::int64_t offset, const std::uint64_t* word_lengths, block_off_paper& block) {
  for (std::size_t w = 0; w < unit_block_bytes / 8; ++w) {
    block.word_offsets.data()[w] = offset;
    offset += static_cast<std::int64_t>(word_lengths[w]);
  }
  return offset;
}

bool list_blocks_off_paper(const std::uint8_t* begin, walk_stop& at, const std::uint8_t* end, std::int64_t limit,
                       std::uint8_t skip, blocks_off_paper& list) {
  const byte_tag d;
  const auto skip_lanes = hn::Set(d, skip);
  // Held in locals rather than reached through the references, which the list's stores could change.
  const std::uint8_t* in = at.next;
  std::int64_t offset = at.offset;  // where the block begins, less the sums not yet added up
  auto pending = hn::Zero(sums_tag());  // the sums of the blocks passed over since `offset` was exact
  std::int64_t pending_blocks = 0;
  std::uint64_t carry = 0;
  std::int64_t carry_length = 0;  // of the unit whose value begins the block
  std::size_t size = 0;
  bool more = false;
  loaded_block b;
  for (; static_cast<std::size_t>(end - in) >= unit_block_bytes; in += unit_block_bytes) {
    if (size == list.capacity) {
      more = true;
      break;
    }
    load_block(in, carry, b);
    std::uint64_t off_paper = b.bits.pixels & ~bytes_equal_to(b, skip_lanes);
    const std::uint64_t carry_out = b.bits.carry_out;
    const std::int64_t next_carry_length = carried_length(in, carry_out);
    // A block with nothing to list is only added to the pending sums while the limit can't be near.
    if (off_paper == 0 && (pending_blocks + 1) * most_decoded <= limit - offset) {
      pending = hn::Add(pending, sums_of(b));
      ++pending_blocks;
      offset += carry_length;
      carry = carry_out, carry_length = next_carry_length;
      continue;
    }
    if (pending_blocks != 0) {
      offset += total_of(pending);
      pending = hn::Zero(sums_tag());
      pending_blocks = 0;
    }
    block_off_paper& block = list.blocks.data()[size];
    const std::uint8_t* before_block = in - 1;
    alignas(unit_block_bytes) std::uint8_t staged[unit_block_bytes + lanes];
    if (in == begin) {  // nothing may be read before it
      staged[lanes - 1] = 0;
      std::memcpy(staged + lanes, in, unit_block_bytes);
      before_block = staged + lanes - 1;
    }
    alignas(unit_block_bytes) std::uint64_t word_lengths[unit_block_bytes / 8];
    const std::uint64_t empty = stage_lengths(b, before_block, b.bits.counts << 1 | carry, block, word_lengths);
    const std::int64_t block_end = place_words(offset, word_lengths, block);
    if (block_end > limit) break;
    off_paper &= ~empty;  // the values of counts of 0
    if (off_paper != 0) {
      block.data = in;
      block.off_paper = off_paper;
      block.same = bytes_equal_to(b, hn::Set(d, in[std::countr_zero(off_paper)]));
      ++size;
    }
    offset = block_end;
    carry = carry_out, carry_length = next_carry_length;
  }
  at.next = in - carry;  // the first byte of the unit cut by the last block, if any
  at.offset = pending_blocks != 0 ? offset + total_of(pending) : offset;
  list.size = size;
  return more;
}

void or_value_bits(const std::uint8_t* bytes, std::size_t n, std::uint8_t value, std::uint64_t* bits) {
  const byte_tag d;
  const auto wanted = hn::Set(d, value);
  std::size_t i = 0;
  for (; i + unit_block_bytes <= n; i += unit_block_bytes) {
    std::uint64_t equal = 0;
    for (std::size_t k = 0; k < vectors; ++k) {
      equal |= bits_of(hn::Eq(hn::LoadU(d, bytes + i + k * lanes), wanted)) << (k * lanes);
    }
    bits[i / 64] |= equal;
  }
  or_value_bits_scalar(bytes + i, n - i, value, bits + i / 64);
}

}  // namespace

// Constant, so that nothing of this object runs before the choice of target.
extern constinit const unit_kernels vector_kernels = {classify_block, decoded_length, list_blocks_off_paper,
                                                      or_value_bits};

}  // namespace quarvel::HWY_NAMESPACE
