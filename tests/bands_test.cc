// One file walked in bands on several threads: where each decoded byte lies in the run-length data,
// and both passes agreeing with one walk of the whole, whatever the chunks and threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <new>
#include <optional>
#include <random>

#include "bands.h"
#include "drawing.h"
#include "stream_chunks.h"
#include "team.h"
#include "test_images.h"

namespace {

// The bytes `data` decodes to from `from` on, as the plain walk of every unit gives them.
bytes decode_from(const bytes& data, const stream_position& from) {
  bytes out(static_cast<std::size_t>(from.run_left), from.run_value);
  for (std::size_t i = from.next_unit; i < data.size(); ++i) {
    if (data[i] < 0xC0) {
      out.push_back(data[i]);
    } else if (i + 1 < data.size()) {
      out.insert(out.end(), data[i] & 0x3Fu, data[i + 1]);
      ++i;
    }
  }
  return out;
}

TEST(Chunks, FindEveryDecodedByteWhereverTheDataIsCut) {
  std::mt19937 random(7);
  std::uniform_int_distribution<int> byte(0, 255);
  bytes noise(600);
  for (std::uint8_t& b : noise) b = static_cast<std::uint8_t>(byte(random) < 160 ? byte(random) | 0xC0 : byte(random));
  const struct {
    const char* name;
    bytes data;
  } streams[] = {
      {"nothing", {}},
      {"literals", {1, 2, 3, 4, 5, 6, 7, 8}},
      {"runs across cuts", {0xC5, 9, 0xFF, 0xC8, 3, 0xC0, 0xC7, 0xC1, 0xC1, 4, 0xFE, 0xFE, 5}},
      {"no byte below 0xC0: one chunk", {0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7}},
      {"a count without its value at the end", {1, 0xC4, 2, 0xC9}},
      {"long stretches without a cut between cuts", {1, 0xC3, 0xC3, 0xC3, 0xC3, 0xC3, 0xC3, 0xC3, 0xC3, 0xC3, 0xC2, 2, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xCA, 3}},
      {"mostly counts", noise},
  };
  team workers(3);
  for (const auto& [name, data] : streams) {
    const bytes whole = decode_from(data, {});
    for (const std::size_t chunk : {1u, 2u, 3u, 5u, 64u, 4096u}) {
      const chunked_stream chunks(data, chunk, workers);
      ASSERT_EQ(chunks.decoded(), whole.size()) << name << ", chunks of " << chunk;
      for (std::size_t offset = 0; offset < whole.size(); ++offset) {
        const bytes rest = decode_from(data, chunks.position_of(offset));
        ASSERT_TRUE(std::equal(rest.begin(), rest.end(), whole.begin() + static_cast<std::ptrdiff_t>(offset),
                               whole.end()))
            << name << ", chunks of " << chunk << ", offset " << offset;
      }
    }
  }
}

TEST(Team, RunsEveryTaskOnceOnAnyNumberOfThreads) {
  for (unsigned threads : {1u, 2u, 7u}) {
    team workers(threads);
    for (const std::size_t tasks : {0u, 1u, 5u, 1000u}) {
      std::vector<int> runs(tasks);
      workers.run(tasks, [&](std::size_t i) { ++runs[i]; });
      EXPECT_EQ(std::count(runs.begin(), runs.end(), 1), static_cast<std::ptrdiff_t>(tasks)) << threads;
    }
  }
}

TEST(Team, ThrowsWhatATaskThrewOnceEveryTaskHasReturned) {
  for (unsigned threads : {1u, 4u}) {
    team workers(threads);
    std::atomic<int> running{0};
    std::atomic<int> ran{0};
    const auto work = [&](std::size_t i) {
      ++running;
      ++ran;
      if (i == 3) {
        --running;
        throw std::bad_alloc();
      }
      --running;
    };
    EXPECT_THROW(workers.run(100, work), std::bad_alloc) << threads;
    EXPECT_EQ(running, 0) << threads;
    EXPECT_LE(ran, 100) << threads;
    // The team goes on working after a failed job.
    std::vector<int> runs(10);
    workers.run(runs.size(), [&](std::size_t i) { ++runs[i]; });
    EXPECT_EQ(std::count(runs.begin(), runs.end(), 1), 10) << threads;
  }
}

// The generator's drawing in a layout, run-length coded or stored: in eight bits in the generator's
// own colours, else the paper the highest index and the ink 1 (0 in one bit), so that planes differ.
bytes drawing_file(pcx_layout layout, bool stored) {
  PCX sample;
  EXPECT_TRUE(make_sample_drawing(sample, 700, 500));
  bitmap pixels = sample;
  if (layout.bits_per_pixel != 8) {
    const auto paper = static_cast<std::uint8_t>((1 << layout.index_bits()) - 1);
    const std::uint8_t ink = layout.index_bits() == 1 ? 0 : 1;
    for (std::uint8_t& p : pixels.data()) p = p == sample_ink ? ink : paper;
  }
  PCX_header header = PCX_header::for_image(pixels.width(), pixels.height(), layout);
  const result<pcx_kept> kept = pcx_kept::of(header, sample.palette());
  EXPECT_TRUE(kept.has_value());
  const result<bytes> coded = encode_pcx(pixels, *kept);
  EXPECT_TRUE(coded.has_value());
  if (!stored) return *coded;
  // The same rows as they decode, after a header that says Encoding 0.
  const result<pcx_plan> plan = plan_decoding(*coded);
  bytes file(coded->begin(), coded->begin() + pcx_header_size);
  file[2] = pcx_uncompressed;
  const bytes rows = decode_from(bytes(plan->pixel_data.begin(), plan->pixel_data.end()), {});
  file.insert(file.end(), rows.begin(), rows.begin() + plan->line_stride * layout.planes * pixels.height());
  if (layout.has_palette_block()) file.insert(file.end(), coded->end() - pcx_palette_size - 1, coded->end());
  return file;
}

// What a first pass found, to compare.
auto found(const drawing_scan& d) { return std::tuple(d.background, d.foreground, d.left, d.top, d.right, d.bottom); }

TEST(Bands, BothPassesFindWhatOneWalkFinds) {
  const pcx_layout layouts[] = {{8, 1}, {1, 1}, {2, 1}, {4, 1}, {1, 4}};
  for (const pcx_layout layout : layouts) {
    for (bool stored : {false, true}) {
      const bytes file = drawing_file(layout, stored);
      const result<pcx_plan> plan = plan_decoding(file);
      ASSERT_TRUE(plan.has_value());
      const result<drawing_scan> whole = scan_drawing(*plan);
      ASSERT_TRUE(whole.has_value());
      bitmap one;
      ASSERT_TRUE(one.init(97, 61, 0));
      one.foreground = 1;
      mark_ink(*plan, *whole, one, box_bounds::exact_ratio);
      for (unsigned threads : {2u, 5u}) {
        team workers(threads);
        for (const std::size_t chunk : {7u, 1000u}) {
          std::optional<chunked_stream> chunks;
          if (!stored) chunks.emplace(plan->pixel_data, chunk, workers);
          const banded_plan bands{*plan, workers, chunks ? &*chunks : nullptr};
          const std::string name = std::to_string(layout.bits_per_pixel) + "x" + std::to_string(layout.planes) +
                                   (stored ? " stored" : "") + ", " + std::to_string(threads) + " threads";
          const result<drawing_scan> banded = scan_bands(bands);
          ASSERT_TRUE(banded.has_value()) << name;
          EXPECT_EQ(found(*banded), found(*whole)) << name;
          bitmap marked;
          ASSERT_TRUE(marked.init(97, 61, 0));
          marked.foreground = 1;
          mark_ink(bands, *whole, marked, box_bounds::exact_ratio);
          EXPECT_TRUE(std::equal(marked.data().begin(), marked.data().end(), one.data().begin())) << name;
        }
      }
    }
  }
}

// Random code units over rows of 8-, 4-, 2- or 1-bit pixels, of 150, 20 or 3 bytes, padded by up to
// a byte and a pixel or not: long runs of paper, short runs and literals of ink and of a third value
// (below 8 bits, a byte whose fields mix the ink, the paper and another value, its ink fields next to
// each other or apart), and now and then a long run of ink, counts of 0 among them, runs crossing one
// row end or several and padding, the last pixel paper or not, and the data cut short now and then.
// Below 8 bits, every field's value is flipped in every other nine samples, so that the paper is not
// always 0. Every way the walks may go over the paper (every unit, or vector blocks with the units of
// one value merged, or the units past the paper marked by their offsets, each run from its first
// field of ink to its last where the boxes are wider than the gaps between them, else field by field,
// or in the first pass vector blocks with the units whose fields other than the paper hold one value
// merged), in bands or as one, finds what the plain walk finds and marks what it marks, into boxes
// from 1 pixel wide up by either ratio, at one width a box row for every row. 8-bit rows are stored
// too, as the same units decode, so that the ink and the third value lie anywhere in a row or its
// padding.
bytes random_units_file(std::mt19937& random, int bits, int sample, bool stored) {
  // Rows of 3 bytes: runs that cross several row ends.
  const auto shape = static_cast<std::size_t>(sample % 3);
  const int stride = std::array{150, 20, 3}[shape], height = std::array{40, 300, 2000}[shape];
  // In pixels: none, one, two, or a byte's and one more.
  const int padding = std::array{0, 1, 2, 8 / bits + 1}[static_cast<std::size_t>(sample / 3 % 4)];
  // Below 8 bits, bytes of ink (or of whichever value comes first) and paper, and of a third value.
  constexpr std::array<int, 6> bit_patterns = {0x3C, 0x81, 0x88, 0xA5, 0x01, 0x80};
  constexpr std::array<int, 6> two_bit_patterns = {0xC3, 0x30, 0xCC, 0x9C, 0x22, 0x80};
  constexpr std::array<int, 6> four_bit_patterns = {0xF0, 0x0F, 0xF3, 0x3F, 0x33, 0x30};
  const auto pick = static_cast<std::size_t>(sample) % bit_patterns.size();
  const int flip = bits == 8 || sample / 9 % 2 == 0 ? 0 : bits == 1 ? 0xFF : bits == 2 ? 0x55 : 0x99;
  const int paper = bits == 8 ? 200 : flip, ink = bits == 8 ? 7 : 0xFF ^ flip;
  const int third = bits == 8   ? 0xC3
                    : bits == 1 ? bit_patterns[pick] ^ flip
                    : bits == 2 ? two_bit_patterns[pick] ^ flip
                                : four_bit_patterns[pick] ^ flip;
  PCX_header header = PCX_header::for_image(stride * 8 / bits - padding, height, {bits, 1});
  header.bytes_per_line = static_cast<std::uint16_t>(stride);
  const std::int64_t total = std::int64_t{stride} * height;
  std::uniform_int_distribution<int> percent(0, 99), length(0, 63);
  bytes stream;
  std::int64_t decoded = 0;
  const auto put = [&](int count, int value) {
    if (count == 1 && value < 0xC0) stream.push_back(static_cast<std::uint8_t>(value));
    else stream.insert(stream.end(), {static_cast<std::uint8_t>(0xC0 | count), static_cast<std::uint8_t>(value)});
    decoded += count;
  };
  put(1 + length(random) % 8, paper);
  const bool ends_in_paper = percent(random) < 70;
  while (decoded < total - 70) {
    const int kind = percent(random);
    if (kind < 50) put(length(random), paper);
    else if (kind < 80) put(1 + length(random) % 3, ink);
    else if (kind < 85) put(length(random), ink);
    else if (kind < 95) put(1 + length(random) % 3, third);
    else put(0, kind % 2 == 0 ? ink : paper);
  }
  put(static_cast<int>(total - decoded - 1), paper);
  put(1, ends_in_paper ? paper : ink);
  if (stored) {  // whole, as the plan refuses stored rows cut short
    header.encoding = pcx_uncompressed;
    stream = decode_from(stream, {});
    stream.resize(static_cast<std::size_t>(total));
  } else if (percent(random) < 10) {
    stream.resize(stream.size() - 1 - static_cast<std::size_t>(length(random)));
  }
  if (bits == 8) return make_file(header, stream);
  const auto raw = header.serialize();
  bytes file(raw.begin(), raw.end());
  file.insert(file.end(), stream.begin(), stream.end());
  return file;
}

TEST(Bands, EveryWalkOverThePaperFindsAndMarksWhatThePlainWalkDoes) {
  std::mt19937 random(12);
  team workers(3);
  constexpr std::pair<int, bool> layouts[] = {{8, false}, {8, true}, {1, false}, {2, false}, {4, false}};
  for (const auto& [bits, stored] : layouts) {
    for (int sample = 0; sample < 150; ++sample) {
      const bytes file = random_units_file(random, bits, sample, stored);
      const result<pcx_plan> plan = plan_decoding(file);
      ASSERT_TRUE(plan.has_value());
      const result<drawing_scan> whole = scan_drawing(*plan);
      // The float ratio's boxes can leave out the crop's last column and row.
      const box_bounds bounds = sample % 5 < 2 ? box_bounds::float_ratio : box_bounds::exact_ratio;
      std::vector<bitmap> marked_once;  // by the plain walk, at each target width
      if (whole.ok()) {
        for (const int scale : {0, 2, 3, 4, 5, 7, 8, 9}) {
          const int boxes = scale == 0 ? 33 : whole->width() / scale;
          bitmap& one = marked_once.emplace_back();
          // A box row of every source row, at half the width: each row's marks stored on its own.
          const int box_rows = scale == 2 ? whole->height() : std::min(9, whole->height());
          ASSERT_TRUE(one.init(std::clamp(boxes, 1, whole->width()), box_rows, 0));
          one.foreground = 1;
          mark_ink(*plan, *whole, one, bounds);
        }
      }
      // Chunks of 0: none, the file walked as one band, as on one thread.
      for (const std::size_t chunk : {0u, 5u, 64u, 4096u}) {
        if (stored && chunk > 0) break;  // stored rows are found without chunks
        std::optional<chunked_stream> chunks;
        if (chunk > 0) chunks.emplace(plan->pixel_data, chunk, workers);
        for (const paper_walk paper : {paper_walk::vector, paper_walk::every_unit, paper_walk::measured}) {
          const std::string name = std::to_string(bits) + (stored ? " bits stored" : " bits") + ", sample " +
                                   std::to_string(sample) + ", chunks of " +
                                   std::to_string(chunk) + ", walk " + std::to_string(static_cast<int>(paper));
          const banded_plan bands{*plan, workers, chunks ? &*chunks : nullptr, nullptr, paper};
          const result<drawing_scan> banded = scan_bands(bands);
          ASSERT_EQ(banded.failure(), whole.failure()) << name;
          if (!whole.ok()) continue;
          EXPECT_EQ(found(*banded), found(*whole)) << name;
          for (const bitmap& one : marked_once) {
            bitmap marked;
            ASSERT_TRUE(marked.init(one.width(), one.height(), 0));
            marked.foreground = 1;
            mark_ink(bands, *whole, marked, bounds);
            EXPECT_TRUE(std::equal(marked.data().begin(), marked.data().end(), one.data().begin()))
                << name << ", " << one.width() << " boxes wide";
          }
        }
      }
    }
  }
}

// Stored 8-bit rows, of which the first pass reads only what can change the crop: rasters where
// that is one pixel of a row, or lies at a row's ends, past them in the padding, or in the last band.
TEST(Bands, TheFirstPassOverStoredRowsFindsWhatOneWalkFinds) {
  constexpr int width = 40, stride = 43, height = 30;
  const struct {
    const char* name;
    std::vector<std::array<int, 3>> pixels;  // x (past the width: padding), y, value over paper 200
  } rasters[] = {
      {"a line one pixel wide", {{17, 3, 7}, {17, 4, 7}, {17, 15, 7}, {17, 16, 7}, {17, 25, 7}}},
      {"ink at both ends of rows far apart", {{20, 2, 7}, {0, 11, 7}, {39, 21, 7}, {5, 27, 7}}},
      {"ink in the padding", {{41, 1, 7}, {20, 6, 7}, {40, 8, 7}, {42, 9, 7}, {40, 20, 9}, {22, 12, 7}}},
      {"a third value last, left of the ink", {{10, 4, 7}, {30, 9, 7}, {2, 28, 9}, {39, 16, 9}}},
      {"a third value first", {{3, 1, 9}, {30, 5, 7}, {8, 14, 9}, {36, 22, 9}}},
      {"ink in the first row and the last", {{12, 0, 7}, {25, 29, 7}}},
      {"ink at a row's first column and further right", {{0, 18, 7}, {25, 18, 7}, {3, 19, 7}}},
      {"ink in the last band's first two rows", {{14, 3, 7}, {5, 27, 7}, {9, 28, 7}}},
      {"one pixel", {{31, 13, 7}}},
      {"nothing but paper", {}},
      {"the last pixel not paper", {{4, 7, 7}, {39, 29, 7}}},
  };
  team workers(3);
  for (const auto& [name, pixels] : rasters) {
    bytes rows(std::size_t{stride} * height, 200);
    for (const auto& [x, y, value] : pixels) {
      rows[static_cast<std::size_t>(y * stride + x)] = static_cast<std::uint8_t>(value);
    }
    PCX_header header = make_header(width, height, stride);
    header.encoding = pcx_uncompressed;
    const bytes file = make_file(header, rows);
    const result<pcx_plan> plan = plan_decoding(file);
    ASSERT_TRUE(plan.has_value()) << name;
    const result<drawing_scan> whole = scan_drawing(*plan);
    const result<drawing_scan> banded = scan_bands({*plan, workers, nullptr});
    ASSERT_EQ(banded.failure(), whole.failure()) << name;
    if (whole.ok()) {
      EXPECT_EQ(found(*banded), found(*whole)) << name;
    }
  }
}

TEST(Bands, DataThatEndsEarlyIsRefusedAsOneWalkRefusesIt) {
  bytes file = drawing_file({8, 1}, false);
  file.erase(file.end() - pcx_palette_size - 1 - 3000, file.end() - pcx_palette_size - 1);
  const result<pcx_plan> plan = plan_decoding(file);
  ASSERT_TRUE(plan.has_value());
  team workers(4);
  const chunked_stream chunks(plan->pixel_data, 64, workers);
  EXPECT_EQ(scan_drawing(*plan).failure().code(), errc::data_ends_early);
  for (const paper_walk paper : {paper_walk::vector, paper_walk::every_unit}) {
    EXPECT_EQ(scan_bands({*plan, workers, &chunks, nullptr, paper}).failure().code(), errc::data_ends_early);
  }
}

}  // namespace
