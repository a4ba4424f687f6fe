#include "unit_blocks.h"

#include <algorithm>
#include <array>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace quarvel {
namespace {

bool list_no_blocks(const std::uint8_t*, walk_stop&, const std::uint8_t*, std::int64_t, std::uint8_t,
                    blocks_off_paper& list) {
  list.size = 0;  // walk_units walks it all a unit at a time
  return false;
}

const unit_kernels reference_kernels = {classify_block_scalar, decoded_length_scalar, list_no_blocks,
                                        or_value_bits_scalar};

const unit_kernels& chosen_kernels() {
  static const unit_kernels& chosen = *std::ranges::find_if(unit_targets(), &unit_target::supported)->kernels;
  return chosen;
}

}  // namespace

#if defined(__x86_64__)
// The vector code, built from unit_blocks_vector.cc once for each target, in Highway's namespace
// for it.
namespace N_AVX2 {
extern const unit_kernels vector_kernels;
}
namespace N_SSE4 {
extern const unit_kernels vector_kernels;
}

namespace {

struct x86_targets {
  bool sse4 = false;
  bool avx2 = false;
};

bool has(unsigned bits, unsigned wanted) { return (bits & wanted) == wanted; }

// The targets whose instructions this processor has: every instruction set that the target's
// compiler flags enable, and for AVX2 the system's saving of the YMM registers too.
x86_targets x86_targets_here() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return {};
  const unsigned leaf1 = ecx;
  unsigned leaf7 = 0;
  if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) != 0) leaf7 = ebx;
  unsigned extended = 0;
  if (__get_cpuid(0x80000001, &eax, &ebx, &ecx, &edx) != 0) extended = ecx;
  x86_targets targets;
  targets.sse4 = has(leaf1, bit_SSSE3 | bit_SSE4_1 | bit_SSE4_2 | bit_POPCNT | bit_PCLMUL | bit_AES);
  if (!targets.sse4 || !has(leaf1, bit_OSXSAVE | bit_AVX | bit_FMA | bit_F16C)) return targets;
  unsigned xcr0 = 0, xcr0_high = 0;
  __asm__("xgetbv" : "=a"(xcr0), "=d"(xcr0_high) : "c"(0));
  const unsigned sse_and_ymm_state = 0b110;
  targets.avx2 = has(xcr0, sse_and_ymm_state) && has(leaf7, bit_AVX2 | bit_BMI | bit_BMI2) &&
                 has(extended, bit_ABM);  // LZCNT's bit
  return targets;
}

}  // namespace

std::span<const unit_target> unit_targets() {
  static const std::array<unit_target, 3> targets = [] {
    const x86_targets here = x86_targets_here();
    return std::array<unit_target, 3>{{
        {"AVX2", &N_AVX2::vector_kernels, here.avx2},
        {"SSE4", &N_SSE4::vector_kernels, here.sse4},
        {"scalar", &reference_kernels, true},
    }};
  }();
  return targets;
}
#else
std::span<const unit_target> unit_targets() {
  static const unit_target reference = {"scalar", &reference_kernels, true};
  return {&reference, 1};
}
#endif

unit_block classify_block(const std::uint8_t* block) { return chosen_kernels().classify_block(block); }

std::uint64_t decoded_length(std::span<const std::uint8_t> data) { return chosen_kernels().decoded_length(data); }

bool list_blocks_off_paper(const std::uint8_t* begin, walk_stop& at, const std::uint8_t* end, std::int64_t limit,
                       std::uint8_t skip, blocks_off_paper& list) {
  return chosen_kernels().list_blocks_off_paper(begin, at, end, limit, skip, list);
}

void or_value_bits(const std::uint8_t* bytes, std::size_t n, std::uint8_t value, std::uint64_t* bits) {
  chosen_kernels().or_value_bits(bytes, n, value, bits);
}

void or_value_bits_scalar(const std::uint8_t* bytes, std::size_t n, std::uint8_t value, std::uint64_t* bits) {
  for (std::size_t i = 0; i < n; ++i) bits[i / 64] |= std::uint64_t{bytes[i] == value} << (i % 64);
}

unit_block classify_block_scalar(const std::uint8_t* block) {
  unit_block classified;
  std::size_t i = 0;
  while (i < unit_block_bytes) {
    // A count whose value is in the next block ends this one.
    const code_unit unit = next_unit(block + i, block + unit_block_bytes);
    if (unit.next == nullptr) break;
    const auto pixel = static_cast<std::size_t>(unit.next - block) - 1;
    if (pixel != i) classified.counts |= std::uint64_t{1} << i;
    classified.pixels |= std::uint64_t{1} << pixel;
    classified.lengths[i] = static_cast<std::uint8_t>(unit.count);
    classified.decoded += static_cast<std::uint32_t>(unit.count);
    i = pixel + 1;
  }
  classified.size = i;
  return classified;
}

std::uint64_t decoded_length_scalar(std::span<const std::uint8_t> data) {
  std::uint64_t decoded = 0;
  const std::uint8_t* const end = data.data() + data.size();
  for (const std::uint8_t* in = data.data(); in != end;) {
    const code_unit unit = next_unit(in, end);
    if (unit.next == nullptr) break;
    decoded += static_cast<std::uint64_t>(unit.count);
    in = unit.next;
  }
  return decoded;
}

}  // namespace quarvel
