// Sizes, boxes and the any-ink reduction, over a raster and over a file.
#include "box_marker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "library.h"
#include "pipeline.h"
#include "test_images.h"

namespace {

// The quotient given / source_given is rounded first, then multiplied by source_other and cut to
// an integer. For 5 of 7 x 21 the exact answer is 15, but a quotient just below 5/7 makes the
// product a little under 15, which is cut to 14. Multiplying first, or changing the precision,
// would shift such sizes by one.
TEST(DerivedSize, RoundsTheQuotientBeforeTheProduct) {
  struct size_case {
    int given, source_given, source_other;
    // The last case needs 64 bits: 2147483647 * 65536 is 140737488289792.
    std::int64_t derived;
  };
  // The cut shows in 100 of 589 x 416, where 70.6 becomes 70, and in 1 of 300 x 100, where a third
  // of a pixel becomes 0. The last case rules out a float quotient, which would turn 2147483647
  // into 2147483648 and give 140737488355328.
  const size_case cases[] = {
      {50, 200, 100, 25}, {100, 200, 300, 150}, {5, 7, 3, 2},
      {5, 7, 21, 14},    // the rounded quotient lies just below 5/7; double precision gives 15
      {15, 21, 21, 14},  // likewise
      {7, 10, 90, 63},   // double precision gives 62
      {100, 589, 416, 70}, {1, 300, 100, 0}, {-1, 10, 10, -1}, {-5, 10, 10, -5},
      {2147483647, 1, 65536, 140737488289792},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(derived_size(c.given, c.source_given, c.source_other), c.derived)
        << c.given << " of " << c.source_given << " x " << c.source_other;
  }
}

// A box is filled from the side that limits it, as --width or --height alone would; shrink_only
// leaves a drawing the size would enlarge at its own size, or clamps the sides given.
TEST(SizeFor, FitsTheBoxAndShrinksOnlyWhenAsked) {
  constexpr int d = derive_side;
  const struct {
    target size;
    int drawing_width, drawing_height;
    std::optional<target_size> wanted;  // none: refused with no_pixels
  } cases[] = {
      {{.width = 100, .height = 100, .fit = true}, 589, 416, target_size{100, 70}},
      {{.width = 100, .height = 50, .fit = true}, 589, 416, target_size{70, 50}},
      {{.width = 70, .height = 50, .fit = true}, 589, 416, target_size{70, 49}},
      {{.width = 10, .height = 10, .fit = true}, 1000, 1, std::nullopt},
      {{.width = 5, .height = 1, .fit = true}, 100, 20, target_size{5, 1}},
      {{.width = 1000, .height = 1000, .fit = true}, 589, 416, target_size{1000, 706}},
      {{.width = 1000, .height = 1000, .fit = true, .shrink_only = true}, 589, 416, target_size{589, 416}},
      {{.width = 1000, .height = d, .shrink_only = true}, 589, 416, target_size{589, 416}},
      {{.width = d, .height = 48, .shrink_only = true}, 30, 20, target_size{30, 20}},
      {{.width = d, .height = 48, .shrink_only = true}, 300, 200, target_size{72, 48}},
      {{.width = 1000, .height = 10, .shrink_only = true}, 589, 416, target_size{589, 10}},
      {{.width = 1000, .height = 10}, 589, 416, target_size{1000, 10}},  // refused later, by check_target
  };
  for (const auto& c : cases) {
    const result<target_size> got = size_for(c.size, c.drawing_width, c.drawing_height);
    const std::string name = std::to_string(c.size.width) + "x" + std::to_string(c.size.height) +
                             (c.size.fit ? " fit" : "") + (c.size.shrink_only ? " shrink" : "") + " of " +
                             std::to_string(c.drawing_width) + "x" + std::to_string(c.drawing_height);
    ASSERT_EQ(got.has_value(), c.wanted.has_value()) << name;
    if (!got.ok()) {
      EXPECT_EQ(got.failure().code(), errc::no_pixels) << name;
      continue;
    }
    EXPECT_EQ(std::pair(got->width, got->height), std::pair(c.wanted->width, c.wanted->height)) << name;
  }
}

TEST(BoxStarts, FollowTheFloatRatio) {
  constexpr box_bounds by_float = box_bounds::float_ratio;
  EXPECT_EQ(box_starts(10, 3, by_float), std::vector<int>({0, 3, 6, 9}));  // column 9 takes no part
  EXPECT_EQ(box_starts(5, 2, by_float), std::vector<int>({0, 2, 5}));
  EXPECT_EQ(box_starts(4, 3, by_float), std::vector<int>({0, 1, 2, 4}));
  EXPECT_EQ(box_starts(589, 100, by_float).back(), 588) << "the last box is 583-587";
  EXPECT_EQ(box_starts(589, 100, by_float)[99], 583);
  EXPECT_EQ(box_starts(589, 300, by_float).back(), 589);
  for (int target : {3, 6, 12, 23, 24, 27}) EXPECT_EQ(box_starts(640, target, by_float).back(), 639) << target;
  for (int target : {100, 213, 300, 320, 480, 640}) {
    EXPECT_EQ(box_starts(640, target, by_float).back(), 640) << target;
  }
}

// Each bound is the truncation of j x ratio, the ratio rounded to a float, the product in the 80-bit
// format, and no further than the source's edge (a ratio rounded up can pass it): held here for
// sides up to the largest a PCX file has and past it, targets of every size.
TEST(BoxStarts, FloatBoundsAreTheTruncatedProducts) {
  for (int source : {1, 2, 3, 589, 640, 4961, 9920, 65535, 65536, 1 << 20, 1'000'003, 1 << 30, 2'147'483'647}) {
    for (int target : {1, 2, 3, 7, 100, 589, 640, 1122, 4096, 65535}) {
      if (target > source) continue;
      const auto ratio = static_cast<float>(static_cast<long double>(source) / target);
      const std::vector<int> starts = box_starts(source, target, box_bounds::float_ratio);
      for (int j = 0; j <= target; ++j) {
        const long double product = static_cast<long double>(j) * ratio;
        ASSERT_EQ(starts[static_cast<std::size_t>(j)], static_cast<int>(std::min<long double>(product, source)))
            << source << " to " << target << ", box " << j;
      }
    }
  }
}

TEST(BoxStarts, ExactRatioFollowsTheIntegerQuotient) {
  // Start j is j * source / target in whole numbers: the end is 3 * 10 / 3 = 10, so column 9 stays
  // in the last box.
  EXPECT_EQ(box_starts(10, 3, box_bounds::exact_ratio), std::vector<int>({0, 3, 6, 10}));
  EXPECT_EQ(box_starts(4, 3, box_bounds::exact_ratio), std::vector<int>({0, 1, 2, 4}));
  EXPECT_EQ(box_starts(589, 100, box_bounds::exact_ratio)[99], 583) << "the last box is 583-588";
  // The product 65533 * 65535 is 4294705155, past a 32-bit int, so this start comes out right only
  // with wider arithmetic.
  EXPECT_EQ(box_starts(65535, 65534, box_bounds::exact_ratio)[65533], 65533);
  // Every box is floor or ceil of the ratio wide and the last one ends at the far edge, whatever
  // the float ratio would have done.
  for (int source : {1, 7, 589, 640, 65535}) {
    // Targets stop at the source's size, beyond which some boxes would be empty; 700 keeps the
    // sweep short for 65535.
    for (int target = 1; target <= std::min(source, 700); ++target) {
      const std::vector<int> starts = box_starts(source, target, box_bounds::exact_ratio);
      ASSERT_EQ(starts.front(), 0);
      ASSERT_EQ(starts.back(), source) << source << " to " << target;
      for (std::size_t j = 0; j + 1 < starts.size(); ++j) {
        const int box = starts[j + 1] - starts[j];
        // From 589 to 100 a box is 5 or 6 wide. With target at most source the smaller width is at
        // least 1, so no box is empty.
        ASSERT_TRUE(box == source / target || box == source / target + 1)
            << source << " to " << target << ", box " << j << " is " << box << " wide";
      }
    }
  }
}

// Paper 0, ink 1.
bitmap drawing(int width, int height, const bytes& pixels) {
  // The colours are set by hand rather than detected, so a raster here may begin or end with ink.
  bitmap image = make_bitmap(width, height, pixels);
  image.foreground = 1;
  image.background = 0;
  return image;
}

// A frame of ink one pixel thick, which shows whether a reduction keeps each edge.
bytes outline(int width, int height) {
  bytes pixels(static_cast<std::size_t>(width * height), 0);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      if (x == 0 || y == 0 || x == width - 1 || y == height - 1) pixels[static_cast<std::size_t>(y * width + x)] = 1;
    }
  }
  return pixels;
}

// One row with a single ink pixel; x must be below width, as the index is not checked.
bytes ink_at(int width, int x) {
  bytes pixels(static_cast<std::size_t>(width), 0);
  pixels[static_cast<std::size_t>(x)] = 1;
  return pixels;
}

bytes pixels_of(const bitmap& image) { return bytes(image.data().begin(), image.data().end()); }

TEST(Scale, AnyInkInABoxMakesInk) {
  struct scale_case {
    const char* name;
    int width, height;
    bytes pixels;
    int w, h;
    bytes result;
    box_bounds bounds = box_bounds::float_ratio;
  };
  const scale_case cases[] = {
      {"boxes 0-1 and 2-4", 5, 1, {1, 0, 0, 0, 1}, 2, 1, {1, 1}},
      {"boxes 0, 1 and 2-3", 4, 1, {0, 1, 0, 0}, 3, 1, {0, 1, 0}},
      {"same size turns third colours to paper", 3, 2, {1, 7, 0, 0, 1, 255}, 3, 2, {1, 0, 0, 0, 1, 0}},
      {"column 9 of 10 takes no part in 3", 10, 1, ink_at(10, 9), 3, 1, {0, 0, 0}},
      {"column 588 of 589 takes no part in 100", 589, 1, ink_at(589, 588), 100, 1, bytes(100, 0)},
      {"column 588 of 589 is kept in 300", 589, 1, ink_at(589, 588), 300, 1, ink_at(300, 299)},
      {"the outline loses its bottom row", 21, 7, outline(21, 7), 14, 5,
       {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
        1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1,
        1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1,
        1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1,
        1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
      {"exact: column 9 of 10 is in the last of 3", 10, 1, ink_at(10, 9), 3, 1, {0, 0, 1},
       box_bounds::exact_ratio},
      {"exact: column 588 of 589 is in the last of 100", 589, 1, ink_at(589, 588), 100, 1,
       ink_at(100, 99), box_bounds::exact_ratio},
      {"exact: the outline keeps its bottom row", 21, 7, outline(21, 7), 14, 5, outline(14, 5),
       box_bounds::exact_ratio},
  };
  for (const auto& c : cases) {
    const bitmap src = drawing(c.width, c.height, c.pixels);
    const result<bitmap> reduced = scale(src, c.w, c.h, c.bounds);
    ASSERT_TRUE(reduced.ok()) << c.name;
    EXPECT_EQ(reduced->width(), c.w) << c.name;
    EXPECT_EQ(reduced->height(), c.h) << c.name;
    EXPECT_EQ(pixels_of(*reduced), c.result) << c.name;
    EXPECT_EQ(reduced->background, 0) << c.name;
    EXPECT_EQ(reduced->foreground, 1) << c.name;
    EXPECT_EQ(pixels_of(src), c.pixels) << c.name << ": the source is left alone";
  }
}

TEST(Scale, RefusesSizesItCannotMake) {
  struct refused_case {
    int w, h;
    error refusal;
  };
  const error smaller(errc::larger_than_drawing, {3, 2});
  const refused_case cases[] = {
      {4, 2, smaller}, {3, 3, smaller}, {2147483647, 1, smaller},
      {0, 2, error(errc::no_pixels, {0, 2})},
      {3, -1, error(errc::no_pixels, {3, -1})},
  };
  const bitmap src = drawing(3, 2, {1, 0, 0, 0, 0, 1});
  for (const auto& c : cases) {
    const result<bitmap> reduced = scale(src, c.w, c.h);
    EXPECT_FALSE(reduced.ok()) << c.w << "x" << c.h;
    EXPECT_EQ(reduced.failure(), c.refusal) << c.w << "x" << c.h;
  }
}

// The library's boxes are exact unless float_ratio is asked for, so that by default a stroke in the
// crop's last column survives: in the raster API and in a reduction of a file.
TEST(Defaults, BoxesCoverTheWholeCrop) {
  EXPECT_EQ(target{}.boxes, box_bounds::exact_ratio);
  const result<bitmap> scaled = scale(drawing(589, 1, ink_at(589, 588)), 100, 1);
  ASSERT_TRUE(scaled.ok());
  EXPECT_EQ(pixels_of(*scaled), ink_at(100, 99));

  // A 12 x 3 file whose crop, columns 1 to 10 of the middle row, holds ink at both ends.
  const bytes file = make_file(make_header(12, 3), {0xCC, 0, 0, 1, 0xC8, 0, 1, 0, 0xCC, 0});
  const struct {
    target size;
    bytes pixels;
  } cases[] = {
      {{.width = 3, .height = 1}, {1, 0, 1}},
      {{.width = 3, .height = 1, .boxes = box_bounds::float_ratio}, {1, 0, 0}},
  };
  for (const auto& c : cases) {
    const result<image> reduced = reduce_image(file, c.size, {}, {});
    ASSERT_TRUE(reduced.ok());
    EXPECT_EQ(pixels_of(*reduced), c.pixels) << (c.size.boxes == box_bounds::exact_ratio ? "exact" : "float");
  }
}

// The reduction of a file carries the source's header and palette, written with the new size.
TEST(ReducePcx, CarriesHeaderAndPaletteWithTheNewSize) {
  // A 7 x 3 file around the drawing {1, 0, 0, 0, 1}, at Xmin 10 and 300 dpi.
  PCX_header h = make_header(7, 3);
  h.xmin = 10;
  h.xmax = 16;
  h.hdpi = 300;
  const bytes file = make_file(h, {0xC7, 0, 0, 1, 0, 0, 0, 1, 0, 0xC7, 0});
  const result<image> reduced = reduce_image(file, {2, 1}, {}, {});
  ASSERT_TRUE(reduced.ok()) << static_cast<int>(reduced.failure().code());
  EXPECT_EQ(pixels_of(*reduced), bytes({1, 1}));
  ASSERT_TRUE(reduced->traits().pcx);
  EXPECT_EQ(reduced->traits().pcx->header().serialize(), h.serialize());  // as the source has it
  EXPECT_EQ(reduced->traits().pcx->palette(), make_palette());
  PCX_header expected = h;
  expected.xmax = 11;  // from the kept Xmin
  expected.ymax = 0;
  expected.bytes_per_line = 2;

  const result<bytes> written = reduce_bytes(file, {2, 1});
  ASSERT_TRUE(written.ok());
  const auto raw = expected.serialize();
  EXPECT_EQ(bytes(written->begin(), written->begin() + std::ptrdiff_t{pcx_header_size}), bytes(raw.begin(), raw.end()));
  const PCX_palette palette = make_palette();
  EXPECT_EQ(bytes(written->end() - std::ptrdiff_t{pcx_palette_size}, written->end()), bytes(palette.begin(), palette.end()));
}

// The widest scan lines: 65535 pixels in the 8-bit layout, whose BytesPerLine is its width; 65536
// (the most a header describes) in the others, which pack pixels into fewer bytes.
TEST(ReducePcx, WritesTheWidestScanLinesTheFieldHolds) {
  struct width_case {
    pcx_layout layout;
    int width;
    int bytes_per_line;  // -1: refused
  };
  const width_case cases[] = {
      {{8, 1}, 65535, 65535},
      {{8, 1}, 65536, -1},
      {{1, 1}, 65536, 8192},
      {{4, 1}, 65536, 32768},
      {{1, 4}, 65536, 8192},
  };
  for (const auto& c : cases) {
    const std::string name = std::to_string(c.layout.bits_per_pixel) + "x" +
                             std::to_string(c.layout.planes) + " " + std::to_string(c.width);
    // Ink at both ends of the middle row, so the crop is the whole width.
    PCX source;
    ASSERT_TRUE(source.initPCX(PCX_header::for_image(c.width, 3, c.layout), make_palette()).ok()) << name;
    source.row(1)[0] = source.row(1)[c.width - 1] = 1;
    const result<bytes> file = source.encode();
    if (c.bytes_per_line < 0) {
      const error too_wide = error(errc::line_too_wide, {c.width, c.width}).about(image_format::pcx);
      EXPECT_EQ(c.layout.check_width(c.width), too_wide) << name;
      EXPECT_EQ(file.failure(), too_wide) << name << ": the writer refuses it too";
      continue;
    }
    EXPECT_TRUE(c.layout.check_width(c.width).ok()) << name;
    ASSERT_TRUE(file.ok()) << name;
    const result<image> reduced = reduce_image(*file, {c.width, 1}, {}, {});
    ASSERT_TRUE(reduced.ok()) << name << ": " << static_cast<int>(reduced.failure().code());
    const result<bytes> written = reduced->encode();
    ASSERT_TRUE(written.ok()) << name;
    PCX again;
    ASSERT_TRUE(again.decode(*written).ok()) << name;
    EXPECT_EQ(again.header().bytes_per_line, c.bytes_per_line) << name;
    EXPECT_EQ(again.header().width(), c.width) << name;
    EXPECT_EQ(reduced->row(0)[0], 1) << name;
    EXPECT_EQ(reduced->row(0)[c.width - 1], 1) << name;
  }
}

// The reduction against its definition: a target pixel is ink exactly when contains_line finds ink
// in its box. Random sparse and dense rasters, every target width.
TEST(Scale, MarksExactlyTheBoxesThatHoldInk) {
  std::uint32_t seed = 12345;
  const auto next = [&seed] { return seed = seed * 1664525u + 1013904223u, seed >> 16; };
  for (int trial = 0; trial < 12; ++trial) {
    const int width = 1 + static_cast<int>(next() % 40), height = 1 + static_cast<int>(next() % 30);
    const unsigned density = 1 + next() % 16;
    bitmap src = drawing(width, height, bytes(static_cast<std::size_t>(width * height), 0));
    for (auto& pixel : src.data()) pixel = next() % 64 < density ? 1 : (next() % 8 == 0 ? 2 : 0);
    for (const box_bounds bounds : {box_bounds::float_ratio, box_bounds::exact_ratio}) {
      for (int w = 1; w <= width; ++w) {
        for (int h = 1; h <= height; h += 3) {
          const result<bitmap> target = scale(src, w, h, bounds);
          ASSERT_TRUE(target.ok());
          const std::vector<int> columns = box_starts(width, w, bounds), rows = box_starts(height, h, bounds);
          for (int i = 0; i < h; ++i) {
            for (int j = 0; j < w; ++j) {
              const bool ink = contains_line(src, columns[static_cast<std::size_t>(j)], rows[static_cast<std::size_t>(i)],
                                             columns[static_cast<std::size_t>(j) + 1] - 1,
                                             rows[static_cast<std::size_t>(i) + 1] - 1);
              ASSERT_EQ(target->row(i)[j], ink ? 1 : 0)
                  << width << "x" << height << " to " << w << "x" << h << " at " << j << "," << i;
            }
          }
        }
      }
    }
  }
}

TEST(ContainsLine, LooksOnlyInsideTheRectangle) {
  // The only ink is at column 2, row 1. The arguments are left, top, right and bottom, all
  // inclusive, so 2, 1, 2, 1 is that single pixel.
  const bitmap b = drawing(3, 3, {0, 0, 0, 0, 0, 1, 0, 0, 0});
  EXPECT_TRUE(contains_line(b, 0, 0, 2, 2));
  EXPECT_TRUE(contains_line(b, 2, 1, 2, 1));
  EXPECT_FALSE(contains_line(b, 0, 0, 1, 2));
  EXPECT_FALSE(contains_line(b, 2, 2, 2, 2));
  EXPECT_FALSE(contains_line(b, 2, 1, 1, 1)) << "an empty range";
  EXPECT_FALSE(contains_line(b, 2, 2, 2, 1)) << "an empty range";
}

}  // namespace
