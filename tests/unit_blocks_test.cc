// Run-length data classified and walked a block at a time, on every target the vector code is built
// for and this processor runs, held to the reference that takes a byte at a time.
#include "unit_blocks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <map>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "drawing.h"
#include "pcx_reader.h"
#include "test_images.h"

namespace {

struct emitted {
  std::int64_t offset;
  std::int64_t count;
  std::uint8_t value;
  bool operator==(const emitted&) const = default;
};

std::ostream& operator<<(std::ostream& out, const emitted& unit) {
  return out << "(" << unit.offset << ", " << unit.count << ", " << int{unit.value} << ")";
}

// What a walk emitted and where it stopped, `next` as an offset into the data.
struct walked {
  std::vector<emitted> units;
  std::ptrdiff_t next = 0;
  std::int64_t offset = 0;
  bool stopped = false;
};

// The first difference between two walks.
testing::AssertionResult same_walks(const walked& got, const walked& want) {
  const auto [a, b] = std::mismatch(got.units.begin(), got.units.end(), want.units.begin(), want.units.end());
  if (a != got.units.end() || b != want.units.end()) {
    testing::AssertionResult failure = testing::AssertionFailure();
    failure << "unit " << a - got.units.begin() << ": ";
    if (a != got.units.end()) failure << *a;
    else failure << "none";
    failure << ", want ";
    if (b != want.units.end()) failure << *b;
    else failure << "none";
    return failure;
  }
  if (got.next != want.next || got.offset != want.offset || got.stopped != want.stopped) {
    return testing::AssertionFailure() << "stopped at byte " << got.next << ", offset " << got.offset << ", by emit "
                                       << got.stopped << "; want " << want.next << ", " << want.offset << ", "
                                       << want.stopped;
  }
  return testing::AssertionSuccess();
}

constexpr std::size_t never = std::numeric_limits<std::size_t>::max();

// A walk whose emit returns false for the unit numbered `refused` (counted from 0).
template <typename Walk>
walked walk_with(Walk walk, const bytes& data, std::int64_t limit, std::uint8_t skip, std::size_t refused = never) {
  walked result;
  const walk_stop stop = walk(data, limit, skip, [&](std::int64_t offset, std::int64_t count, std::uint8_t value) {
    result.units.push_back({offset, count, value});
    return result.units.size() != refused + 1;
  });
  result.next = stop.next - data.data();
  result.offset = stop.offset;
  result.stopped = stop.stopped;
  return result;
}

// The walk with the blocks that `kernels` list.
walked vector_walk(const unit_kernels& kernels, const bytes& data, std::int64_t limit, std::uint8_t skip,
                   std::size_t refused = never) {
  return walk_with([&](const bytes& d, auto... rest) { return walk_units_with(kernels.list_blocks_off_paper, d, rest...); },
                   data, limit, skip, refused);
}

walked chosen_walk(const bytes& data, std::int64_t limit, std::uint8_t skip) {
  return walk_with([](const bytes& d, auto... rest) { return walk_units(d, rest...); }, data, limit, skip);
}

walked scalar_walk(const bytes& data, std::int64_t limit, std::uint8_t skip, std::size_t refused = never) {
  return walk_with([](const bytes& d, auto... rest) { return walk_units_scalar(d, rest...); }, data, limit, skip,
                   refused);
}

// Data in which bytes of 0xC0 and up come in stretches of every length, so that counts fall at both
// parities and on blocks' last bytes, with counts of 0, values of 0xC0 and up, literals, and units of
// paper as drawings have them; cut off at `size`, maybe inside a unit.
bytes random_units(std::mt19937& random, std::size_t size) {
  bytes data;
  auto below = [&](unsigned n) { return static_cast<unsigned>(random() % n); };
  while (data.size() < size) {
    switch (below(4)) {
      case 0:
        for (unsigned n = below(140); n > 0; --n) data.push_back(static_cast<std::uint8_t>(0xC0 + below(64)));
        break;
      case 1:
        data.push_back(static_cast<std::uint8_t>(below(0xC0)));
        break;
      case 2: {
        const std::uint8_t counts[] = {0xC0, 0xC1, 0xFF, static_cast<std::uint8_t>(0xC0 + below(64))};
        data.push_back(counts[below(4)]);
        data.push_back(static_cast<std::uint8_t>(below(256)));
        break;
      }
      default:
        for (unsigned n = below(20); n > 0; --n) data.insert(data.end(), {0xFF, 200});
    }
  }
  data.resize(size);
  return data;
}

// The decoded bytes of the whole units, as the reader's byte source yields them.
bytes decoded(const bytes& data) {
  byte_source source(data, true);
  bytes out;
  std::uint8_t byte;
  while (source.take(&byte, 1)) out.push_back(byte);
  return out;
}

// The offsets at which units end, 0 first, from the byte source: the limits a walk may stop at.
std::vector<std::int64_t> unit_ends(const bytes& data) {
  std::vector<std::int64_t> ends{0};
  for (std::size_t i = 0; i < data.size(); ++i) {
    const bool count = data[i] >= 0xC0;
    if (count && ++i == data.size()) break;
    ends.push_back(ends.back() + (count ? data[i - 1] & 0x3F : 1));
  }
  return ends;
}

// The pixel data of the generator's drawing in a layout.
bytes drawing_data(int width, int height, drawing_options options) {
  const result<drawing_file> file = make_drawing_file(width, height, options);
  EXPECT_TRUE(file.has_value());
  if (!file.ok()) return {};
  const result<pcx_plan> plan = plan_decoding(file->bytes);
  EXPECT_TRUE(plan.has_value());
  return plan.ok() ? bytes(plan->pixel_data.begin(), plan->pixel_data.end()) : bytes{};
}

bytes repeated(std::initializer_list<std::uint8_t> unit, std::size_t times) {
  bytes out;
  for (std::size_t i = 0; i < times; ++i) out.insert(out.end(), unit);
  return out;
}

bytes joined(std::initializer_list<bytes> parts) {
  bytes out;
  for (const bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

constexpr std::uint64_t even_bits = 0x5555555555555555;

struct block_case {
  const char* name;
  bytes block;
  std::uint64_t counts;
  std::uint64_t pixels;
  std::size_t size;
  std::uint32_t decoded;
};

const std::vector<block_case>& block_cases() {
  static const std::vector<block_case> cases = {
      {"literals", bytes(64, 0x41), 0, ~0ull, 64, 64},
      {"counts of one", repeated({0xC1, 0xC1}, 32), even_bits, ~even_bits, 64, 32},
      {"a count last", joined({{0x05}, bytes(63, 0xC2)}), even_bits << 1 & ~(1ull << 63), ~(even_bits << 1), 63,
       1 + 31 * 2},
      {"a value last", joined({{0x05, 0x06}, bytes(62, 0xFF)}), even_bits << 2, ~(even_bits << 2), 64, 2 + 31 * 63},
      {"counts of 0", joined({{0xC0, 0x09, 0xC0, 0xC0}, bytes(60, 0x10)}), 0b101, ~0b101ull, 64, 60},
      {"a literal after a value", joined({{0xC3, 0x01, 0x02}, bytes(61, 0xC4)}),
       0b001 | (even_bits << 3 & ~(1ull << 63)), ~0b001ull & ~(even_bits << 3), 63, 3 + 1 + 30 * 4},
  };
  return cases;
}

TEST(UnitBlocksScalar, ClassifyCountsValuesAndLiterals) {
  for (const block_case& c : block_cases()) {
    const unit_block block = classify_block_scalar(c.block.data());
    EXPECT_EQ(block.counts, c.counts) << c.name;
    EXPECT_EQ(block.pixels, c.pixels) << c.name;
    EXPECT_EQ(block.size, c.size) << c.name;
    EXPECT_EQ(block.decoded, c.decoded) << c.name;
    std::uint32_t lengths = 0;
    for (std::size_t i = 0; i < unit_block_bytes; ++i) {
      const bool first = (block.counts >> i & 1) != 0 ||
                         ((block.pixels >> i & 1) != 0 && (i == 0 || (block.counts >> (i - 1) & 1) == 0));
      EXPECT_EQ(block.lengths[i], !first ? 0 : c.block[i] >= 0xC0 ? c.block[i] & 0x3F : 1) << c.name << " byte " << i;
      lengths += block.lengths[i];
    }
    EXPECT_EQ(lengths, c.decoded) << c.name;
  }
}

TEST(UnitBlocksScalar, WalkEmitsTheDecodedBytesOfTheUnitsNotSkipped) {
  std::mt19937 random(7);
  for (std::size_t size : {0u, 1u, 2u, 63u, 64u, 65u, 200u, 1000u}) {
    for (int round = 0; round < 20; ++round) {
      const bytes data = random_units(random, size);
      const bytes whole = decoded(data);
      const std::int64_t limits[] = {0, 1, static_cast<std::int64_t>(whole.size()) / 2,
                                     std::numeric_limits<std::int64_t>::max()};
      for (const std::int64_t limit : limits) {
        for (const std::uint8_t skip : {data.empty() ? std::uint8_t{0} : data.back(), std::uint8_t{200}}) {
          const walked walk = scalar_walk(data, limit, skip);
          const std::string name = std::to_string(size) + " bytes, limit " + std::to_string(limit);
          // The units that end by the limit, and no more.
          const std::vector<std::int64_t> ends = unit_ends(data);
          const auto last = std::upper_bound(ends.begin(), ends.end(), limit) - 1;
          ASSERT_EQ(walk.offset, *last) << name;
          EXPECT_EQ(decoded_length_scalar({data.data(), static_cast<std::size_t>(walk.next)}),
                    static_cast<std::uint64_t>(walk.offset))
              << name;
          bytes off_paper(static_cast<std::size_t>(walk.offset), skip);
          std::int64_t end = 0;
          for (const emitted& unit : walk.units) {
            ASSERT_TRUE(unit.offset >= end && unit.count > 0 && unit.offset + unit.count <= walk.offset) << name;
            EXPECT_NE(unit.value, skip) << name;
            std::fill_n(off_paper.begin() + unit.offset, unit.count, unit.value);
            end = unit.offset + unit.count;
          }
          EXPECT_TRUE(std::equal(off_paper.begin(), off_paper.end(), whole.begin())) << name;
        }
      }
    }
  }
}

}  // namespace

namespace quarvel {
// A failed check names its target.
void PrintTo(const unit_target& target, std::ostream* out) { *out << target.name; }
}  // namespace quarvel

namespace {

// The targets that the processor doesn't run are skipped, by name.
class UnitBlocks : public testing::TestWithParam<unit_target> {
 protected:
  void SetUp() override {
    if (!GetParam().supported) GTEST_SKIP() << GetParam().name << ": this processor lacks its instructions";
  }
  const unit_kernels& kernels() const { return *GetParam().kernels; }
};

INSTANTIATE_TEST_SUITE_P(Targets, UnitBlocks, testing::ValuesIn(unit_targets().begin(), unit_targets().end()),
                         [](const testing::TestParamInfo<unit_target>& target) { return target.param.name; });

TEST_P(UnitBlocks, ClassifyAsTheReferenceDoes) {
  std::vector<bytes> streams;
  for (const block_case& c : block_cases()) streams.push_back(c.block);
  std::mt19937 random(11);
  for (int round = 0; round < 50; ++round) streams.push_back(random_units(random, 4000));
  for (const bytes& data : streams) {
    // Each block where the one before it ends, as the walk takes them.
    for (std::size_t at = 0; at + unit_block_bytes <= data.size();) {
      const unit_block want = classify_block_scalar(data.data() + at);
      const unit_block block = kernels().classify_block(data.data() + at);
      ASSERT_EQ(block.counts, want.counts) << "at " << at;
      ASSERT_EQ(block.pixels, want.pixels) << "at " << at;
      ASSERT_EQ(block.size, want.size) << "at " << at;
      ASSERT_EQ(block.decoded, want.decoded) << "at " << at;
      ASSERT_EQ(block.lengths, want.lengths) << "at " << at;
      at += want.size;
    }
  }
}

TEST_P(UnitBlocks, DecodedLengthCountsEveryWholeUnit) {
  std::mt19937 random(13);
  std::vector<bytes> streams = {bytes(64, 0xC1), joined({bytes(64, 0xC1), {0xC5}}), drawing_data(640, 480, {})};
  for (std::size_t size = 0; size < 300; ++size) streams.push_back(random_units(random, size));
  for (int round = 0; round < 20; ++round) streams.push_back(random_units(random, 20000));
  for (const bytes& data : streams) {
    const std::uint64_t want = decoded(data).size();
    EXPECT_EQ(decoded_length_scalar(data), want) << data.size() << " bytes";
    EXPECT_EQ(kernels().decoded_length(data), want) << data.size() << " bytes";
  }
}

// Bytes of a few values at every length around the vector's and at unaligned places, ORed into words
// that already hold bits: each byte's bit set where it equals the value, no other bit changed, no
// word past the bytes' touched.
TEST_P(UnitBlocks, ValueBitsAreSetWhereTheBytesEqualTheValue) {
  std::mt19937 random(19);
  std::uniform_int_distribution<int> value(0, 3);
  bytes data(400);
  for (std::uint8_t& b : data) b = static_cast<std::uint8_t>(value(random) * 0x55);
  for (std::size_t start = 0; start < 3; ++start) {
    for (std::size_t n = 0; n <= 260; ++n) {
      std::vector<std::uint64_t> bits((n + 63) / 64 + 1, 0x8000000000000001);
      std::vector<std::uint64_t> want = bits;
      for (std::size_t i = 0; i < n; ++i) {
        if (data[start + i] == 0xAA) want[i / 64] |= std::uint64_t{1} << (i % 64);
      }
      kernels().or_value_bits(data.data() + start, n, 0xAA, bits.data());
      ASSERT_EQ(bits, want) << n << " bytes from " << start;
    }
  }
}

// Every limit at and beside a unit's end, each skip, and emit refusing each of a few units.
TEST_P(UnitBlocks, WalkEmitsWhatTheReferenceEmits) {
  std::mt19937 random(17);
  std::vector<bytes> streams = {
      // A block ends in a count, and the next begins with its value.
      joined({{0x05}, repeated({0xC2, 0xC9}, 31), {0xC3, 0x07}, repeated({0xFF, 200}, 40)}),
      // More blocks of units than the vector walk lists at once.
      bytes(2000, 0x01),
      // Paper for many blocks on end, and ink between.
      joined({repeated({0xFF, 200}, 300), {0x07, 0xC3, 0x07}, repeated({0xFF, 200}, 150), {0xC5, 200, 0x07},
              repeated({0xFF, 200}, 70), {0xC1}}),
  };
  for (std::size_t size : {100u, 300u, 700u, 1500u}) {
    for (int round = 0; round < 2; ++round) streams.push_back(random_units(random, size));
  }
  for (const bytes& data : streams) {
    std::vector<std::int64_t> limits = {std::numeric_limits<std::int64_t>::max()};
    for (const std::int64_t end : unit_ends(data)) limits.insert(limits.end(), {end - 1, end, end + 1});
    for (const std::uint8_t skip : {std::uint8_t{200}, std::uint8_t{0x01}, data[data.size() / 2]}) {
      const std::string name = std::to_string(data.size()) + " bytes, skip " + std::to_string(skip);
      for (const std::int64_t limit : limits) {
        ASSERT_TRUE(same_walks(vector_walk(kernels(), data, limit, skip), scalar_walk(data, limit, skip)))
            << name << ", limit " << limit;
      }
      const std::size_t units = scalar_walk(data, limits[0], skip).units.size();
      for (const std::size_t refused : {std::size_t{0}, std::size_t{1}, units / 3, units / 2, units - 1}) {
        ASSERT_TRUE(same_walks(vector_walk(kernels(), data, limits[0], skip, refused),
                               scalar_walk(data, limits[0], skip, refused)))
            << name << ", unit " << refused << " refused";
      }
    }
  }
}

// A block's units taken as one stretch (some left to emit, as a merge may decline): those of one
// value, or those of one kind where the merge says which are alike, here the values alike in their
// low 2 bits. A stretch begins with its first value and ends with its last, holds nothing else but
// the skip and values of their kind, and the stretches with the units emitted hold every byte not
// skipped.
template <bool ByKind>
struct checked_merge {
  const bytes& whole;
  bytes& off_paper;
  std::uint8_t skip;
  int& merges;

  static int kind(std::uint8_t value) { return ByKind ? value & 3 : value; }

  bool of_one_kind(const block_off_paper& block) const
    requires ByKind
  {
    const int first = kind(block.data[std::countr_zero(block.off_paper)]);
    for (std::uint64_t rest = block.off_paper; rest != 0; rest &= rest - 1) {
      if (kind(block.data[std::countr_zero(rest)]) != first) return false;
    }
    return true;
  }

  merged operator()(const auto&, std::int64_t offset, std::int64_t end, std::uint8_t first,
                    std::uint8_t last) const {
    if (++merges % 3 == 0) return merged::no;
    const auto at = whole.begin() + offset, stretch_end = whole.begin() + end;
    EXPECT_TRUE(*at == first && *(stretch_end - 1) == last);
    EXPECT_TRUE(ByKind || first == last);
    EXPECT_TRUE(std::all_of(at, stretch_end, [&](std::uint8_t b) { return kind(b) == kind(first) || b == skip; }));
    std::copy(at, stretch_end, off_paper.begin() + offset);
    return merged::taken;
  }
};

// Whether the walk over `data` with checked_merge<ByKind> makes of its stretches and units every
// byte not skipped; `merges` counts the stretches offered.
template <bool ByKind>
bool merged_walk_holds_every_byte(decltype(&list_blocks_off_paper) list, const bytes& data, std::uint8_t skip,
                                  int& merges) {
  const bytes whole = decoded(data);
  bytes off_paper(whole.size(), skip);
  const walk_stop stop = walk_units_with(
      list, data, std::numeric_limits<std::int64_t>::max(), skip,
      [&](std::int64_t offset, std::int64_t count, std::uint8_t value) {
        std::fill_n(off_paper.begin() + offset, count, value);
        return true;
      },
      checked_merge<ByKind>{whole, off_paper, skip, merges});
  EXPECT_EQ(stop.offset, static_cast<std::int64_t>(whole.size())) << data.size() << " bytes";
  return off_paper == whole;
}

TEST_P(UnitBlocks, MergedStretchesHoldWhatTheirUnitsHold) {
  std::mt19937 random(19);
  std::vector<bytes> streams = {drawing_data(1240, 1754, {.density = 3}), joined({{0x07}, bytes(3000, 0xC1)})};
  for (int round = 0; round < 20; ++round) streams.push_back(random_units(random, 3000));
  // Runs of seven values of one kind (their low 2 bits 1) between runs of 0, no block of one value.
  bytes kin;
  for (int i = 0; i < 400; ++i) kin.insert(kin.end(), {0xC5, static_cast<std::uint8_t>(1 + 4 * (i % 7)), 0xC9, 0x00});
  streams.push_back(kin);
  for (const bytes& data : streams) {
    const std::uint8_t middle = data[data.size() / 2];
    for (const std::uint8_t skip : {std::uint8_t{200}, std::uint8_t{0xC1}, std::uint8_t{0x00}, middle}) {
      int by_value = 0, by_kind = 0;
      EXPECT_TRUE(merged_walk_holds_every_byte<false>(kernels().list_blocks_off_paper, data, skip, by_value))
          << data.size() << " bytes, skip " << int{skip} << ", " << by_value << " merges by value";
      EXPECT_TRUE(merged_walk_holds_every_byte<true>(kernels().list_blocks_off_paper, data, skip, by_kind))
          << data.size() << " bytes, skip " << int{skip} << ", " << by_kind << " merges by kind";
      if (&data == &streams.back() && skip == 0 && GetParam().name != std::string("scalar")) {
        EXPECT_GT(by_kind, 20) << "no blocks of one kind merged";
      }
    }
  }
}

TEST_P(UnitBlocks, WalkOverDrawingsEmitsWhatTheReferenceEmits) {
  struct drawing_case {
    const char* name;
    drawing_options options;
    std::uint8_t paper;
  };
  const drawing_case drawings[] = {
      {"8-bit", {.density = 3}, sample_paper},
      {"1-bit", {.density = 3, .layout = {1, 1}}, 0xFF},
      {"halftone", {.halftone = true, .layout = {1, 1}}, 0xFF},
  };
  for (const drawing_case& drawing : drawings) {
    const bytes data = drawing_data(1240, 1754, drawing.options);
    const std::int64_t whole = static_cast<std::int64_t>(decoded(data).size());
    for (const std::int64_t limit : {whole, whole - 1, whole / 2}) {
      const walked want = scalar_walk(data, limit, drawing.paper);
      EXPECT_TRUE(same_walks(vector_walk(kernels(), data, limit, drawing.paper), want))
          << drawing.name << ", limit " << limit;
      EXPECT_GT(want.units.size(), 1000u) << drawing.name;
    }
  }
}

#if defined(__x86_64__)
// The choice agrees with the compiler's own look at the processor, for the instruction sets it knows.
TEST(UnitBlockTargets, SupportedWhereTheProcessorHasTheInstructions) {
  const bool sse4 = __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("sse4.1") &&
                    __builtin_cpu_supports("sse4.2") && __builtin_cpu_supports("popcnt") &&
                    __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("aes");
  const bool avx2 = sse4 && __builtin_cpu_supports("avx") && __builtin_cpu_supports("avx2") &&
                    __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("fma");
  const std::map<std::string, bool> supported = {{"AVX2", avx2}, {"SSE4", sse4}, {"scalar", true}};
  const std::span<const unit_target> targets = unit_targets();
  ASSERT_FALSE(targets.empty());
  EXPECT_STREQ(targets.back().name, "scalar");
  for (const unit_target& target : targets) {
    const auto known = supported.find(target.name);
    ASSERT_NE(known, supported.end()) << target.name;
    EXPECT_EQ(target.supported, known->second) << target.name;
  }
}
#endif

// The functions that the readers call run the chosen target, whichever it is.
TEST(UnitBlockTargets, TheChosenTargetMakesTheReferencesResults) {
  const bytes data = drawing_data(1240, 1754, {.density = 3});
  const std::int64_t whole = static_cast<std::int64_t>(decoded(data).size());
  EXPECT_EQ(decoded_length(data), static_cast<std::uint64_t>(whole));
  EXPECT_TRUE(same_walks(chosen_walk(data, whole, sample_paper), scalar_walk(data, whole, sample_paper)));
  const unit_block block = classify_block(data.data());
  const unit_block want = classify_block_scalar(data.data());
  EXPECT_EQ(block.counts, want.counts);
  EXPECT_EQ(block.lengths, want.lengths);
}

}  // namespace
