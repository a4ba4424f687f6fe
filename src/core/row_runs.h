// Runs of equal pixels in rows, found a 64-bit word at a time: most of a drawing is long stretches
// of paper, which one word per plane passes 8 to 64 pixels at once.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace quarvel {

// The eight bytes at `at` as one number, the first in the high bits, as the leftmost pixel is.
inline std::uint64_t big_endian_word(const std::uint8_t* at) {
  std::uint64_t word;
  std::memcpy(&word, at, sizeof word);
  if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
  return word;
}

// The first byte from x on that is not `value`, or width; no byte past width is read.
inline std::int64_t end_of_run(const std::uint8_t* bytes, std::int64_t x, std::int64_t width, std::uint8_t value) {
  if constexpr (std::endian::native == std::endian::little) {
    const std::uint64_t all = value * std::uint64_t{0x0101010101010101};
    for (; x + 8 <= width; x += 8) {
      std::uint64_t word;
      std::memcpy(&word, bytes + x, sizeof word);
      if (const std::uint64_t differ = word ^ all) return x + std::countr_zero(differ) / 8;
    }
  }
  while (x < width && bytes[x] == value) ++x;
  return x;
}

// For each byte of eight 1-bit pixels, the leftmost in the high bit, bit i set where pixel i begins
// a run (its bit is not the one before it's), so that a byte's runs are found lowest bit first.
inline constexpr std::array<std::uint8_t, 256> run_starts = [] {
  std::array<std::uint8_t, 256> starts{};
  for (unsigned byte = 0; byte < 256; ++byte) {
    for (unsigned i = 1; i < 8; ++i) {
      if (((byte >> (7 - i)) ^ (byte >> (8 - i))) & 1) starts[byte] = static_cast<std::uint8_t>(starts[byte] | 1u << i);
    }
  }
  return starts;
}();

// For each byte of 1-bit pixels, the longest run of 0 bits between two 1 bits: within the byte
// (gaps_within), and within copies of it one after another (gaps_across), where a copy's trailing
// 0 bits and the next one's leading 0 bits make one run more.
inline constexpr std::array<std::uint8_t, 256> gaps_within = [] {
  std::array<std::uint8_t, 256> gaps{};
  for (unsigned byte = 1; byte < 256; ++byte) {
    const unsigned inner = byte >> std::countr_zero(byte);  // from the last 1 bit to the first
    int run = 0;
    for (unsigned rest = inner; rest != 0; rest >>= 1) {
      run = rest & 1 ? 0 : run + 1;
      gaps[byte] = std::max(gaps[byte], static_cast<std::uint8_t>(run));
    }
  }
  return gaps;
}();

inline constexpr std::array<std::uint8_t, 256> gaps_across = [] {
  std::array<std::uint8_t, 256> gaps{};
  for (unsigned byte = 1; byte < 256; ++byte) {
    const auto wrap = static_cast<std::uint8_t>(std::countr_zero(byte) + std::countl_zero(static_cast<std::uint8_t>(byte)));
    gaps[byte] = std::max(gaps_within[byte], wrap);
  }
  return gaps;
}();

// A row of `Planes` scan lines `stride` bytes apart, each `width` fields of `Bits` bits, the
// leftmost in the high bits of its byte; a pixel's value holds its field of plane p in bits
// p * Bits up. Words are loaded whole: each line's last byte that holds a pixel must be followed by
// 7 more that can be read (the next line, or padding). Fields past `width` never count.
template <int Bits, int Planes>
class packed_row {
  static_assert(Bits == 1 || Bits == 2 || Bits == 4 || Bits == 8);

 public:
  packed_row(const std::uint8_t* lines, std::int64_t stride, std::int64_t width)
      : lines_(lines), stride_(stride), width_(width), bytes_((width * Bits + 7) / 8) {}

  int value_at(std::int64_t x) const {
    const std::int64_t bit = x * Bits;
    const int shift = 8 - Bits - static_cast<int>(bit % 8);
    int value = 0;
    for (int p = 0; p < Planes; ++p) value |= ((lines_[p * stride_ + bit / 8] >> shift) & field_mask) << (p * Bits);
    return value;
  }

  // The first pixel from x on whose value is not `value`, or width: each plane's word XORed with
  // the value's field in every field, the planes ORed; the first set bit is the end.
  std::int64_t run_end(std::int64_t x, int value) const {
    planes_words pattern;
    for (int p = 0; p < Planes; ++p) {
      pattern[static_cast<std::size_t>(p)] = static_cast<std::uint64_t>((value >> (p * Bits)) & field_mask) * ones;
    }
    const std::int64_t bit = x * Bits;
    std::int64_t byte = bit / 8;
    std::uint64_t differ = differ_at(byte, pattern) & (~std::uint64_t{0} >> (bit % 8));
    while (differ == 0) {
      byte += 8;
      if (byte >= bytes_) return width_;
      differ = differ_at(byte, pattern);
    }
    return std::min(width_, (byte * 8 + std::countl_zero(differ)) / Bits);
  }

  // Calls visit(y, x_begin, x_end, value) for each run of the row, the next run's value gathered
  // from the planes only once the last has ended; false when visit returned false.
  template <typename Visit>
  bool visit_runs(int y, Visit& visit) const {
    int value = value_at(0);
    for (std::int64_t x = 0;;) {
      const std::int64_t x_end = run_end(x, value);
      if (!visit(y, x, x_end, value)) return false;
      if (x_end == width_) return true;
      x = x_end;
      // With one bit, the next run's is the other value.
      value = Bits * Planes == 1 ? value ^ 1 : value_at(x);
    }
  }

 private:
  static constexpr int field_mask = (1 << Bits) - 1;
  static constexpr std::uint64_t ones = ~std::uint64_t{0} / field_mask;  // a 1 in each field's low bit
  using planes_words = std::array<std::uint64_t, static_cast<std::size_t>(Planes)>;

  std::uint64_t differ_at(std::int64_t byte, const planes_words& pattern) const {
    std::uint64_t differ = 0;
    for (int p = 0; p < Planes; ++p) {
      differ |= big_endian_word(lines_ + p * stride_ + byte) ^ pattern[static_cast<std::size_t>(p)];
    }
    return differ;
  }

  const std::uint8_t* lines_;
  std::int64_t stride_;
  std::int64_t width_;
  std::int64_t bytes_;  // of a line that hold pixels
};

// The first pixel from x on whose bit is not `bit`, or width, in a row of bits read as
// packed_row<1, 1> reads them.
inline std::int64_t next_change(const std::uint8_t* bits, std::int64_t x, std::int64_t width, int bit) {
  return packed_row<1, 1>(bits, 0, width).run_end(x, bit);
}

}  // namespace quarvel
