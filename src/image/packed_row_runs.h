// Runs of equal pixels in rows, found a 64-bit word at a time: most of a drawing is long stretches
// of paper, which one word per plane passes 8 to 64 pixels at once.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>

namespace quarvel {

// A merge_gap of the row walks that merges the runs of a value over any gap.
inline constexpr std::int64_t any_gap = std::numeric_limits<std::int64_t>::max();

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

// The first byte of the stretch of `value` that ends at x_end: 0, or one past the last byte before
// x_end that is not `value`. No byte before the row is read.
inline std::int64_t start_of_run(const std::uint8_t* bytes, std::int64_t x_end, std::uint8_t value) {
  if constexpr (std::endian::native == std::endian::little) {
    const std::uint64_t all = value * std::uint64_t{0x0101010101010101};
    for (; x_end >= 8; x_end -= 8) {
      std::uint64_t word;
      std::memcpy(&word, bytes + x_end - 8, sizeof word);
      if (const std::uint64_t differ = word ^ all) return x_end - std::countl_zero(differ) / 8;
    }
  }
  while (x_end > 0 && bytes[x_end - 1] == value) --x_end;
  return x_end;
}

// For each byte of fields of Bits bits (1, 2 or 4), the leftmost in the high bits, bit i set where
// field i begins a run (its value is not the one before it's), so that a byte's runs are found
// lowest bit first; a byte of one value has none.
template <int Bits>
inline constexpr std::array<std::uint8_t, 256> field_run_starts = [] {
  constexpr unsigned fields = 8 / Bits, mask = (1u << Bits) - 1;
  std::array<std::uint8_t, 256> starts{};
  for (unsigned byte = 0; byte < 256; ++byte) {
    for (unsigned i = 1; i < fields; ++i) {
      if (((byte >> (8 - Bits * i)) ^ (byte >> (8 - Bits * (i + 1)))) & mask) {
        starts[byte] = static_cast<std::uint8_t>(starts[byte] | 1u << i);
      }
    }
  }
  return starts;
}();

// For a byte's fields marked as bits, field i at bit 7 - i, the longest run of 0 bits between two 1
// bits: within the byte (gaps_within), and within copies of it one after another (gaps_across, for
// bytes of `Fields` fields), where a copy's trailing 0 bits and the next one's leading 0 bits make
// one run more.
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

template <int Fields>
inline constexpr std::array<std::uint8_t, 256> gaps_across = [] {
  std::array<std::uint8_t, 256> gaps{};
  for (unsigned byte = 1; byte < 256; ++byte) {
    const int trailing = std::countr_zero(byte) - (8 - Fields);  // of the fields, not the bits below them
    if (trailing < 0) continue;  // not a byte of Fields fields
    const auto wrap = static_cast<std::uint8_t>(trailing + std::countl_zero(static_cast<std::uint8_t>(byte)));
    gaps[byte] = std::max(gaps_within[byte], wrap);
  }
  return gaps;
}();

// The value of field i of a byte of Bits-bit fields, the leftmost in the high bits.
template <int Bits>
constexpr int field_of(std::uint8_t byte, int i) {
  return (byte >> (8 - Bits * (i + 1))) & ((1 << Bits) - 1);
}

// The byte whose every field of `bits` bits (1, 2, 4 or 8) holds `value`: 0b01010101 for 1 in 2-bit
// fields.
constexpr std::uint8_t byte_of_fields(int value, int bits) {
  return static_cast<std::uint8_t>(value * (0xFF / ((1 << bits) - 1)));
}

// Of each byte of Bits-bit fields (1, 2, 4 or 8), where those of one value lie: as a mask (`mask`,
// field i at bit 7 - i), the first and the last of them, and the longest gap of other fields between
// two of them within the byte and within copies of it one after another.
template <int Bits>
struct fields_of_value {
  struct where {
    std::uint8_t mask, first, last, gap_within, gap_across;
  };
  std::array<where, 256> of{};

  explicit fields_of_value(int value) {
    constexpr int fields = 8 / Bits;
    for (unsigned byte = 0; byte < 256; ++byte) {
      unsigned mask = 0;
      for (int i = 0; i < fields; ++i) {
        if (field_of<Bits>(static_cast<std::uint8_t>(byte), i) == value) mask |= 0x80u >> i;
      }
      if (mask == 0) continue;
      const auto bits = static_cast<std::uint8_t>(mask);
      const auto first = static_cast<std::uint8_t>(std::countl_zero(bits));
      const auto last = static_cast<std::uint8_t>(7 - std::countr_zero(bits));
      of[byte] = {bits, first, last, gaps_within[bits], gaps_across<fields>[bits]};
    }
  }
};

// Of each byte of Bits-bit fields (1, 2 or 4), where those of values other than `skip` lie: as bits
// (`mask`, field i at bit 7 - i, none for a byte of nothing but skip), the first and the last of
// them, and their value where they hold one, else -1.
template <int Bits>
struct fields_other_than {
  struct where {
    std::uint8_t mask, first, last;
    std::int16_t value;
  };
  std::array<where, 256> of{};

  explicit fields_other_than(int skip) {
    for (unsigned byte = 0; byte < 256; ++byte) {
      unsigned mask = 0;
      int value = -1;
      bool mixed = false;
      for (int i = 0; i < 8 / Bits; ++i) {
        const int field = field_of<Bits>(static_cast<std::uint8_t>(byte), i);
        if (field == skip) continue;
        mask |= 0x80u >> i;
        mixed = mixed || (value >= 0 && field != value);
        value = field;
      }
      if (mask == 0) continue;
      const auto bits = static_cast<std::uint8_t>(mask);
      const auto first = static_cast<std::uint8_t>(std::countl_zero(bits));
      const auto last = static_cast<std::uint8_t>(7 - std::countr_zero(bits));
      of[byte] = {bits, first, last, static_cast<std::int16_t>(mixed ? -1 : value)};
    }
  }
};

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
    const planes_words pattern = pattern_of(value);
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

  // Calls visit(y, x_begin, x_end, value) for the runs of the row's values other than `skip`, in
  // order, a run of one value merged with the next of that value when no more than merge_gap pixels
  // of skip lie between them; false when visit returned false.
  template <typename Visit>
  bool visit_runs_off_paper(int y, int skip, std::int64_t merge_gap, Visit& visit) const {
    int held = -1;  // the value of the stretch not yet handed on
    std::int64_t held_begin = 0, held_end = 0;
    const auto hold = [&](int value, std::int64_t begin, std::int64_t end) {
      if (value == held && begin - held_end <= merge_gap) {
        held_end = end;
        return true;
      }
      if (held >= 0 && !visit(y, held_begin, held_end, held)) return false;
      held = value, held_begin = begin, held_end = end;
      return true;
    };
    std::int64_t x = run_end(0, skip);
    if (x == width_) return true;
    const int first = value_at(x);
    if (merge_gap == any_gap) {  // the row's one stretch, where it holds no third value
      if (const std::int64_t stretch_end = end_of_two(x, skip, first); stretch_end > x) {
        return visit(y, x, stretch_end, first);
      }
    }
    // Most rows hold the paper and one value: their runs are found a word at a time, up to a word
    // that holds a third value, if any, from which they are found run by run.
    x = runs_of_two(x, skip, first, hold);
    if (x < 0) return false;
    // run_end is never asked past the width, where a word would be read beyond the 7 bytes promised.
    for (x = x < width_ ? run_end(x, skip) : x; x < width_;) {
      const int value = value_at(x);
      const std::int64_t x_end = run_end(x, value);
      if (!hold(value, x, x_end)) return false;
      x = x_end < width_ ? run_end(x_end, skip) : x_end;
    }
    return held < 0 || visit(y, held_begin, held_end, held);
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

  static planes_words pattern_of(int value) {
    planes_words pattern;
    for (int p = 0; p < Planes; ++p) {
      pattern[static_cast<std::size_t>(p)] = static_cast<std::uint64_t>((value >> (p * Bits)) & field_mask) * ones;
    }
    return pattern;
  }

  // The low bit of each field of `differ` set when any of its bits is.
  static std::uint64_t fields_set(std::uint64_t differ) {
    for (int shift = 1; shift < Bits; shift *= 2) differ |= differ >> shift;
    return differ & ones;
  }

  // The fields of the word at `byte` that are not `a`'s and those that are not `b`'s (each field's
  // low bit set), among those from the word's `from_bit` on and before the width.
  struct word_fields {
    std::uint64_t not_a;
    std::uint64_t not_b;
  };
  word_fields fields_at(std::int64_t byte, int from_bit, const planes_words& a, const planes_words& b) const {
    std::uint64_t keep = ~std::uint64_t{0} >> from_bit;
    const std::int64_t bits_left = width_ * Bits - byte * 8;
    if (bits_left < 64) keep &= ~(~std::uint64_t{0} >> bits_left);
    return {fields_set(differ_at(byte, a)) & keep, fields_set(differ_at(byte, b)) & keep};
  }

  // When every pixel from x on is `a` or `b`: the end of the last that is not `a`, x when none is.
  // Else -1.
  std::int64_t end_of_two(std::int64_t x, int a, int b) const {
    const planes_words a_pattern = pattern_of(a), b_pattern = pattern_of(b);
    std::int64_t byte = x * Bits / 8;
    // The last word that holds a field not a's, and those fields.
    std::int64_t last_byte = -1;
    std::uint64_t last_not_a = 0;
    const auto take = [&](const word_fields& fields) {
      if (fields.not_a != 0) last_byte = byte, last_not_a = fields.not_a;
      return (fields.not_a & fields.not_b) == 0;
    };
    // The first word from x's field, then whole words inside the width without masks, then the rest.
    if (!take(fields_at(byte, static_cast<int>(x * Bits % 8), a_pattern, b_pattern))) return -1;
    for (byte += 8; (byte + 8) * 8 <= width_ * Bits; byte += 8) {
      if (!take({fields_set(differ_at(byte, a_pattern)), fields_set(differ_at(byte, b_pattern))})) return -1;
    }
    if (byte < bytes_ && !take(fields_at(byte, 0, a_pattern, b_pattern))) return -1;
    return last_byte < 0 ? x : (last_byte * 8 + 63 - std::countr_zero(last_not_a)) / Bits + 1;
  }

  // Calls hold(b, x_begin, x_end) for each run of b from x on, x being a pixel of b after nothing
  // but pixels of `a`, found a word at a time while the words hold nothing but a and b. Returns
  // width, or the first pixel of the word that holds another value, the runs before it held; -1 when
  // hold returned false.
  template <typename Hold>
  std::int64_t runs_of_two(std::int64_t x, int a, int b, Hold& hold) const {
    const planes_words a_pattern = pattern_of(a), b_pattern = pattern_of(b);
    std::int64_t open = -1;  // the first pixel of a run of b that reached the end of the last word
    for (std::int64_t byte = x * Bits / 8; byte < bytes_; byte += 8) {
      const int from_bit = byte == x * Bits / 8 ? static_cast<int>(x * Bits % 8) : 0;
      const word_fields fields = fields_at(byte, from_bit, a_pattern, b_pattern);
      const std::int64_t word_start = byte * 8 / Bits;
      if ((fields.not_a & fields.not_b) != 0) return open < 0 || hold(b, open, word_start) ? word_start : -1;
      // The pixels of b, each field's bits set, the leftmost pixel in the high bits.
      std::uint64_t rest = fields.not_a * static_cast<std::uint64_t>(field_mask);
      if (open >= 0 && (rest >> 63) == 0) {
        if (!hold(b, open, word_start)) return -1;
        open = -1;
      }
      while (rest != 0) {
        const int start = std::countl_zero(rest);
        const int length = std::countl_one(rest << start);
        const std::int64_t run_begin = open >= 0 ? open : (byte * 8 + start) / Bits;
        open = -1;
        if (start + length == 64) {  // the next word says where it ends
          open = run_begin;
          break;
        }
        if (!hold(b, run_begin, (byte * 8 + start + length) / Bits)) return -1;
        rest &= ~std::uint64_t{0} >> (start + length);
      }
    }
    return open < 0 || hold(b, open, width_) ? width_ : -1;
  }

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
