// Every PCX layout walked as runs, run-length coded and stored, at widths around the edges of bytes
// and words, with garbage in the padding: the runs, expanded, are the plain reference's pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "paper_walks.h"
#include "pcx_reader.h"
#include "reference.h"
#include "test_images.h"

namespace {

using ::testing::PrintToString;

constexpr pcx_layout every_layout[] = {{8, 1}, {1, 1}, {2, 1}, {4, 1}, {1, 2}, {1, 3}, {1, 4}};

enum class picture { one_colour, long_runs, stripes, dots, noise };

// Pixels of `colours` values: all one; runs of a few values up to 300 long that cross rows; columns
// two wide, so that in one bit a byte repeats along the row; the highest value at every other pixel
// and runs of a few others between them, so that in 2 and 4 bits a byte of two values repeats; or
// each pixel drawn on its own.
bytes pixels_of(picture kind, int colours, int width, int height, std::mt19937& random) {
  const auto count = static_cast<std::size_t>(width * height);
  std::uniform_int_distribution<int> value(0, colours - 1);
  bytes pixels(count, static_cast<std::uint8_t>(colours - 1));
  if (kind == picture::stripes) {
    for (std::size_t i = 0; i < count; ++i) {
      if (i % static_cast<std::size_t>(width) / 2 % 2 == 0) pixels[i] = 0;
    }
  } else if (kind == picture::dots) {
    const int few[] = {0, (colours / 2 + 1) % colours};
    for (std::size_t i = 0; i < count; ++i) {
      if (i % static_cast<std::size_t>(width) % 2 == 1) pixels[i] = static_cast<std::uint8_t>(few[i / 37 % 2]);
    }
  } else if (kind == picture::noise) {
    for (std::uint8_t& p : pixels) p = static_cast<std::uint8_t>(value(random));
  } else if (kind == picture::long_runs) {
    const int few[] = {colours - 1, 0, (colours / 2 + 1) % colours};
    std::uniform_int_distribution<std::size_t> length(1, 300);
    for (std::size_t i = 0; i < count;) {
      const std::size_t end = std::min(count, i + length(random));
      std::fill(pixels.begin() + static_cast<std::ptrdiff_t>(i), pixels.begin() + static_cast<std::ptrdiff_t>(end),
                static_cast<std::uint8_t>(few[random() % 3]));
      i = end;
    }
  }
  return pixels;
}

// The decoded rows of `pixels` in `layout`, each plane's scan line `stride` bytes: the pixels packed,
// the leftmost in the high bits, and every bit past them random.
bytes rows_of(pcx_layout layout, int width, int height, const bytes& pixels, std::int64_t stride,
              std::mt19937& random) {
  const int bits = layout.bits_per_pixel;
  bytes rows(static_cast<std::size_t>(stride * layout.planes * height));
  for (std::uint8_t& b : rows) b = static_cast<std::uint8_t>(random());
  for (int y = 0; y < height; ++y) {
    for (int p = 0; p < layout.planes; ++p) {
      std::uint8_t* line = rows.data() + (y * layout.planes + p) * stride;
      std::fill_n(line, layout.line_bytes(width), std::uint8_t{0});
      for (int x = 0; x < width; ++x) {
        const int field = (pixels[static_cast<std::size_t>(y * width + x)] >> (p * bits)) & ((1 << bits) - 1);
        line[x * bits / 8] = static_cast<std::uint8_t>(line[x * bits / 8] | field << (8 - bits - x * bits % 8));
      }
      // The bits past the width in the last byte.
      const int used = width * bits % 8;
      if (used != 0) line[(width * bits - 1) / 8] |= static_cast<std::uint8_t>(random() & (0xFFu >> used));
    }
  }
  return rows;
}

// Run-length coding of `rows` as one stream, runs of up to 63 crossing scan lines and rows.
bytes run_length_coded(const bytes& rows) {
  bytes stream;
  for (std::size_t i = 0; i < rows.size();) {
    std::size_t n = 1;
    while (i + n < rows.size() && n < pcx_largest_read_count && rows[i + n] == rows[i]) ++n;
    if (n > 1 || rows[i] >= pcx_run_flag) stream.push_back(static_cast<std::uint8_t>(pcx_run_flag | n));
    stream.push_back(rows[i]);
    i += n;
  }
  return stream;
}

struct layout_file {
  std::string name;
  bytes file;
  std::int64_t row_bytes;  // decoded bytes of a row
};

// A file in `layout` whose BytesPerLine is the line's bytes and `padding` more, its pixel data ending
// where its rows do (or at the marker and palette in eight bits).
layout_file file_of(pcx_layout layout, int width, int height, const bytes& pixels, int padding, bool stored,
                    std::mt19937& random) {
  PCX_header header = PCX_header::for_image(width, height, layout);
  const std::int64_t stride = layout.line_bytes(width) + padding;
  header.bytes_per_line = static_cast<std::uint16_t>(stride);
  header.encoding = stored ? pcx_uncompressed : pcx_run_length;
  const bytes rows = rows_of(layout, width, height, pixels, stride, random);
  const bytes data = stored ? rows : run_length_coded(rows);
  const auto raw = header.serialize();
  const PCX_palette palette = make_palette();
  bytes file(raw.size() + data.size() + (layout.has_palette_block() ? 1 + palette.size() : 0));
  auto at = std::copy(raw.begin(), raw.end(), file.begin());
  at = std::copy(data.begin(), data.end(), at);
  if (layout.has_palette_block()) {
    *at++ = pcx_palette_marker;
    std::copy(palette.begin(), palette.end(), at);
  }
  const std::string name = std::to_string(layout.bits_per_pixel) + "x" + std::to_string(layout.planes) + " " +
                           std::to_string(width) + "x" + std::to_string(height) + " +" + std::to_string(padding) +
                           (stored ? " stored" : " coded");
  return {name, file, stride * layout.planes};
}

// What a walk gave: its pixels, each run checked to lie in its row and to follow the one before,
// from row `begin` on; whether it returned true; its runs, stopped after `stop_after`.
struct walked {
  bytes pixels;
  bool whole = false;
  std::size_t runs = 0;
};

template <typename Walk>
walked expand(std::int64_t width, int begin, Walk&& walk,
              std::size_t stop_after = std::numeric_limits<std::size_t>::max()) {
  walked out;
  out.whole = walk([&](int y, std::int64_t x, std::int64_t x_end, int value) {
    const auto at = static_cast<std::int64_t>(out.pixels.size());
    if (x >= x_end || x_end > width || (y - begin) * width + x != at) {
      ADD_FAILURE() << "run " << x << " to " << x_end << " of row " << y << " after " << at << " pixels";
      return false;
    }
    out.pixels.insert(out.pixels.end(), static_cast<std::size_t>(x_end - x), static_cast<std::uint8_t>(value));
    return ++out.runs < stop_after;
  });
  return out;
}

// A source at decoded byte `offset` of the plan's data, found by walking its units.
byte_source source_at(const pcx_plan& plan, std::int64_t offset) {
  const auto data = plan.pixel_data;
  if (!plan.run_length()) return byte_source(data, false, static_cast<std::size_t>(offset), 0, 0);
  std::int64_t decoded = 0;
  std::size_t at = 0;
  while (decoded < offset && at + 1 < data.size()) {
    std::int64_t count = 1;
    std::uint8_t value = data[at++];
    if (value >= pcx_run_flag) count = value & pcx_largest_read_count, value = data[at++];
    decoded += count;
    if (decoded > offset) return byte_source(data, true, at, decoded - offset, value);
  }
  return byte_source(data, true, at, 0, 0);
}

// The two walks, as expand takes them: a whole plan's, and that of rows begin to end from `source`.
auto whole_walk(const pcx_plan& plan) {
  return [&plan](auto visit) { return for_each_run(plan, visit); };
}
auto rows_walk(const pcx_plan& plan, byte_source& source, int begin, int end) {
  return [&plan, &source, begin, end](auto visit) { return walk_rows(plan, source, begin, end, {}, visit); };
}

bytes rows_from(const bytes& pixels, int width, int begin, std::int64_t end) {
  return bytes(pixels.begin() + std::int64_t{begin} * width, pixels.begin() + end * width);
}

TEST(LayoutRuns, RunsAreTheReferencePixelsInEveryLayout) {
  std::mt19937 random(11);
  constexpr int height = 4;
  for (const pcx_layout layout : every_layout) {
    for (const int width : {1, 7, 8, 9, 63, 64, 65, 127, 200}) {
      for (const picture kind : {picture::one_colour, picture::long_runs, picture::stripes, picture::dots, picture::noise}) {
        const bytes pixels = pixels_of(kind, 1 << layout.index_bits(), width, height, random);
        for (const int padding : {0, 1, 3}) {
          for (const bool stored : {false, true}) {
            const layout_file made = file_of(layout, width, height, pixels, padding, stored, random);
            // Exactly the file's size, so that a read past its end shows under the sanitizers.
            const bytes file(made.file.begin(), made.file.end());
            const result<PCX> reference = reference::decode(file);
            ASSERT_TRUE(reference.has_value()) << made.name << ": " << PrintToString(reference.failure());
            ASSERT_EQ(bytes(reference->data().begin(), reference->data().end()), pixels) << made.name;
            const result<pcx_plan> plan = plan_decoding(file);
            ASSERT_TRUE(plan.has_value()) << made.name;

            const walked all = expand(width, 0, whole_walk(*plan));
            EXPECT_TRUE(all.whole) << made.name;
            EXPECT_EQ(all.pixels, pixels) << made.name;

            // From any row to any row, the source placed at the first's first byte.
            for (int begin = 0; begin <= height; ++begin) {
              for (int end = begin; end <= height; ++end) {
                byte_source source = source_at(*plan, begin * made.row_bytes);
                const walked rows = expand(width, begin, rows_walk(*plan, source, begin, end));
                const std::string name = made.name + ", rows " + std::to_string(begin) + " to " + std::to_string(end);
                EXPECT_TRUE(rows.whole) << name;
                EXPECT_EQ(rows.pixels, rows_from(pixels, width, begin, end)) << name;
              }
            }

            // A visit that returns false is the walk's last, in either walk.
            const auto stops = [&](const char* which, auto walk) {
              const std::size_t runs = expand(width, 0, walk).runs;
              for (const std::size_t stop_after : {std::size_t{1}, std::size_t{2}, runs / 2, runs - 1}) {
                if (stop_after == 0 || stop_after >= runs) continue;
                const walked stopped = expand(width, 0, walk, stop_after);
                const std::string name = made.name + ", " + which + " stopped after " + std::to_string(stop_after);
                EXPECT_TRUE(stopped.whole) << name;
                EXPECT_EQ(stopped.runs, stop_after) << name;
                EXPECT_TRUE(std::equal(stopped.pixels.begin(), stopped.pixels.end(), pixels.begin())) << name;
              }
            };
            stops("for_each_run", whole_walk(*plan));
            stops("walk_rows", [&](auto visit) {
              byte_source source(plan->pixel_data, plan->run_length());
              return rows_walk(*plan, source, 0, height)(visit);
            });
          }
        }
      }
    }
  }
}

// The walks that leave out one value's runs: every other pixel lies in a stretch of its value handed
// on in raster order; a stretch begins and ends with its value and holds nothing else but the value
// left out, in runs no longer than the gap allowed; and the image's last pixel is handed on, as a
// stretch or alone.
// A walk of `plan` (whose pixels are `pixels`) that leaves out `skip` keeps its contract: every
// other pixel lies in a stretch of its value, handed on in order; a stretch begins and ends with its
// value and holds only it and skip, in gaps no longer than `gap`; the last pixel is handed on.
void expect_stretches_off_paper(const pcx_plan& plan, const bytes& pixels, int skip, std::int64_t gap,
                            const std::string& name) {
  const std::int64_t width = plan.width();
  std::vector<bool> covered(pixels.size());
  std::int64_t reached = 0;  // the end of the last stretch, counted along the image
  bool last_pixel = false, in_order = true;
  const run_filter filter{skip, gap};
  const bool whole = for_each_run(pcx_rows{plan, {}, 0, plan.height(), filter, off_paper_walk(plan, filter)},
                                      [&](int y, std::int64_t x, std::int64_t x_end, int value) {
    const std::int64_t begin = std::int64_t{y} * width + x, end = begin + (x_end - x);
    in_order = in_order && !last_pixel && x < x_end && x_end <= width && begin >= reached;
    reached = end;
    last_pixel = end == static_cast<std::int64_t>(pixels.size());
    if (value == skip) {
      EXPECT_TRUE(last_pixel && x_end - x == 1 && pixels.back() == skip) << name << ": skip handed on";
      return true;
    }
    EXPECT_EQ(pixels[static_cast<std::size_t>(begin)], value) << name << ", row " << y << " at " << x;
    EXPECT_EQ(pixels[static_cast<std::size_t>(end - 1)], value) << name << ", row " << y << " to " << x_end;
    std::int64_t skipped = 0;
    for (std::int64_t i = begin; i < end; ++i) {
      const int pixel = pixels[static_cast<std::size_t>(i)];
      EXPECT_TRUE(pixel == value || pixel == skip) << name << ", row " << y << " at " << i - begin + x;
      skipped = pixel == skip ? skipped + 1 : 0;
      EXPECT_LE(skipped, std::max<std::int64_t>(gap, 0)) << name << ", row " << y << " at " << i - begin + x;
      covered[static_cast<std::size_t>(i)] = true;
    }
    return true;
  });
  EXPECT_TRUE(whole && in_order && last_pixel) << name;
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    EXPECT_TRUE(pixels[i] == skip || covered[i]) << name << ", pixel " << i << " left out";
  }
}

TEST(LayoutRuns, WalksThatLeaveOutAValueHandOnEveryOtherPixelInStretchesOfItsValue) {
  std::mt19937 random(13);
  constexpr int height = 4;
  for (const pcx_layout layout : every_layout) {
    const int colours = 1 << layout.index_bits();
    for (const int width : {1, 9, 64, 65, 200}) {
      for (const picture kind : {picture::long_runs, picture::stripes, picture::dots, picture::noise}) {
        const bytes pixels = pixels_of(kind, colours, width, height, random);
        for (const bool stored : {false, true}) {
          const layout_file made = file_of(layout, width, height, pixels, 1, stored, random);
          const bytes file(made.file.begin(), made.file.end());
          const result<pcx_plan> plan = plan_decoding(file);
          ASSERT_TRUE(plan.has_value()) << made.name;
          for (const int skip : {0, colours - 1}) {
            for (const std::int64_t gap : {std::int64_t{-1}, std::int64_t{0}, std::int64_t{1}, std::int64_t{3}, any_gap}) {
              expect_stretches_off_paper(*plan, pixels, skip, gap,
                                     made.name + ", skip " + std::to_string(skip) + ", gap " + std::to_string(gap));
            }
          }
        }
      }
    }
  }
}

// Copies of a byte of 2-bit pixels whose last copy holds its other value only in the padding past
// the width: the stretch ends with the copy before it. One row of 5 pixels, 3 1 3 3 | 3 then
// padding 1 3 3, coded as two copies of 0xDF.
TEST(LayoutRuns, AStretchOfCopiesEndsAtTheLastOtherPixelWithinTheWidth) {
  PCX_header header = PCX_header::for_image(5, 1, {2, 1});
  header.bytes_per_line = 2;
  const bytes file = make_file(header, {0xC2, 0xDF}, false);
  const result<pcx_plan> plan = plan_decoding(file);
  ASSERT_TRUE(plan.has_value());
  for (const std::int64_t gap : {std::int64_t{0}, std::int64_t{3}, any_gap}) {
    expect_stretches_off_paper(*plan, {3, 1, 3, 3, 3}, 3, gap, "gap " + std::to_string(gap));
  }
}

// Run-length data cut anywhere: the walk ends as the reference does, having given the pixels of at
// least every row whole before the cut and nothing the data does not hold.
TEST(LayoutRuns, DataCutShortEndsTheWalkWhereTheReferenceEnds) {
  std::mt19937 random(5);
  constexpr int width = 65, height = 3;
  for (const pcx_layout layout : every_layout) {
    for (const picture kind : {picture::long_runs, picture::noise}) {
      const bytes pixels = pixels_of(kind, 1 << layout.index_bits(), width, height, random);
      const layout_file made = file_of(layout, width, height, pixels, 1, false, random);
      // Cut files keep the palette but not the marker, which would be read as a pixel.
      const std::size_t palette = layout.has_palette_block() ? pcx_palette_size : 0;
      const std::size_t data_size = made.file.size() - pcx_header_size - (palette > 0 ? palette + 1 : 0);
      for (std::size_t cut = 0; cut <= data_size; ++cut) {
        bytes file(made.file.begin(), made.file.begin() + static_cast<std::ptrdiff_t>(pcx_header_size + cut));
        file.insert(file.end(), made.file.end() - static_cast<std::ptrdiff_t>(palette), made.file.end());
        const result<pcx_plan> plan = plan_decoding(file);
        if (!plan.ok()) continue;  // refused from its size alone
        const std::string name = made.name + " cut at " + std::to_string(cut);
        const walked all = expand(width, 0, whole_walk(*plan));
        const bool whole = reference::decode(file).has_value();
        EXPECT_EQ(all.whole, whole) << name;
        EXPECT_TRUE(std::equal(all.pixels.begin(), all.pixels.end(), pixels.begin())) << name;
        std::int64_t decoded = 0;
        byte_source counted(plan->pixel_data, true);
        while (counted.take(nullptr, 1)) ++decoded;
        const std::int64_t whole_rows = std::min<std::int64_t>(height, decoded / made.row_bytes);
        EXPECT_GE(static_cast<std::int64_t>(all.pixels.size()), whole_rows * width) << name;
        byte_source source(plan->pixel_data, true);
        const walked rows = expand(width, 0, rows_walk(*plan, source, 0, height));
        EXPECT_EQ(rows.whole, whole) << name << ": rows";
        EXPECT_EQ(rows.pixels, rows_from(pixels, width, 0, whole_rows)) << name << ": rows";
      }
    }
  }
}

// Stored rows are read where they lie; a source whose data stops short of a row stops the walk
// before it, whether the row would be read in place or copied out.
TEST(LayoutRuns, StoredRowsStopWhereTheirDataStops) {
  std::mt19937 random(3);
  constexpr int width = 200, height = 5;
  for (const pcx_layout layout : every_layout) {
    const bytes pixels = pixels_of(picture::noise, 1 << layout.index_bits(), width, height, random);
    const layout_file made = file_of(layout, width, height, pixels, 3, true, random);
    const result<pcx_plan> plan = plan_decoding(made.file);
    ASSERT_TRUE(plan.has_value()) << made.name;
    for (std::int64_t size = 0; size <= height * made.row_bytes; ++size) {
      const bytes data(plan->pixel_data.begin(), plan->pixel_data.begin() + size);
      byte_source source(data, false);
      const walked rows = expand(width, 0, rows_walk(*plan, source, 0, height));
      const std::int64_t whole_rows = size / made.row_bytes;
      EXPECT_EQ(rows.whole, whole_rows == height) << made.name << ", " << size << " bytes";
      EXPECT_EQ(rows.pixels, rows_from(pixels, width, 0, whole_rows)) << made.name << ", " << size << " bytes";
    }
  }
}

}  // namespace
