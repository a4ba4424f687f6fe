#include "otsu.h"

#include "quarvel/image.h"

namespace quarvel {
namespace {

__extension__ typedef unsigned __int128 u128;

// An unsigned 256-bit number, four 64-bit limbs, the lowest first: the fractions' cross products
// reach about 2^210.
struct u256 {
  std::array<std::uint64_t, 4> limb{};

  static u256 product(u128 a, u128 b) {
    const std::array<std::uint64_t, 2> x = {static_cast<std::uint64_t>(a), static_cast<std::uint64_t>(a >> 64)};
    const std::array<std::uint64_t, 2> y = {static_cast<std::uint64_t>(b), static_cast<std::uint64_t>(b >> 64)};
    u256 p;
    for (std::size_t i = 0; i < 2; ++i) {
      u128 carry = 0;
      for (std::size_t j = 0; j < 2; ++j) {
        const u128 sum = u128{x[i]} * y[j] + p.limb[i + j] + carry;
        p.limb[i + j] = static_cast<std::uint64_t>(sum);
        carry = sum >> 64;
      }
      p.limb[i + 2] = static_cast<std::uint64_t>(carry);
    }
    return p;
  }

  u256 times(std::uint64_t m) const {
    u256 p;
    u128 carry = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      const u128 sum = u128{limb[i]} * m + carry;
      p.limb[i] = static_cast<std::uint64_t>(sum);
      carry = sum >> 64;
    }
    return p;  // the top carry is 0: a square below 2^148 times a count product below 2^64
  }

  bool operator>(const u256& other) const {
    for (std::size_t i = 4; i-- > 0;) {
      if (limb[i] != other.limb[i]) return limb[i] > other.limb[i];
    }
    return false;
  }
};

}  // namespace

int otsu_level(const lightness_histogram& histogram) {
  std::uint64_t total_count = 0;
  u128 total_sum = 0;
  for (std::size_t y = 0; y < histogram.size(); ++y) {
    total_count += histogram[y];
    total_sum += u128{histogram[y]} * y;
  }
  int best = threshold::standard_level;
  u256 best_square;        // (s0 n1 - s1 n0)^2 of the best level so far
  std::uint64_t best_counts = 0;  // n0 n1 of the best level; 0 before there is one
  std::uint64_t n0 = 0;
  u128 s0 = 0;
  for (int t = 1; t <= 255; ++t) {
    n0 += histogram[static_cast<std::size_t>(t - 1)];
    s0 += u128{histogram[static_cast<std::size_t>(t - 1)]} * static_cast<unsigned>(t - 1);
    const std::uint64_t n1 = total_count - n0;
    if (n0 == 0 || n1 == 0) continue;
    const u128 s1 = total_sum - s0;
    // |s0 n1 - s1 n0| below 2^73: the sums stay below 2^40, the counts 2^33.
    const u128 a = s0 * n1;
    const u128 b = s1 * n0;
    const u128 difference = a > b ? a - b : b - a;
    const u256 square = u256::product(difference, difference);
    const std::uint64_t counts = n0 * n1;
    // square / counts > best_square / best_counts, without division.
    if (best_counts == 0 || square.times(best_counts) > best_square.times(counts)) {
      best = t, best_square = square, best_counts = counts;
    }
  }
  return best;
}

}  // namespace quarvel
