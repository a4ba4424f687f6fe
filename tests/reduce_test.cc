#include "reduce.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "test_images.h"

namespace {

TEST(DerivedSize, RoundsTheQuotientBeforeTheProduct) {
  struct size_case {
    int given, source_given, source_other;
    std::int64_t derived;
  };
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

TEST(BoxStarts, FollowTheFloatRatio) {
  EXPECT_EQ(box_starts(10, 3), std::vector<int>({0, 3, 6, 9}));  // column 9 takes no part
  EXPECT_EQ(box_starts(5, 2), std::vector<int>({0, 2, 5}));
  EXPECT_EQ(box_starts(4, 3), std::vector<int>({0, 1, 2, 4}));
  EXPECT_EQ(box_starts(589, 100).back(), 588) << "the last box is 583-587";
  EXPECT_EQ(box_starts(589, 100)[99], 583);
  EXPECT_EQ(box_starts(589, 300).back(), 589);
  for (int target : {3, 6, 12, 23, 24, 27}) EXPECT_EQ(box_starts(640, target).back(), 639) << target;
  for (int target : {100, 213, 300, 320, 480, 640}) {
    EXPECT_EQ(box_starts(640, target).back(), 640) << target;
  }
}

TEST(BoxStarts, ExactRatioFollowsTheIntegerQuotient) {
  EXPECT_EQ(box_starts(10, 3, box_bounds::exact_ratio), std::vector<int>({0, 3, 6, 10}));
  EXPECT_EQ(box_starts(4, 3, box_bounds::exact_ratio), std::vector<int>({0, 1, 2, 4}));
  EXPECT_EQ(box_starts(589, 100, box_bounds::exact_ratio)[99], 583) << "the last box is 583-588";
  EXPECT_EQ(box_starts(65535, 65534, box_bounds::exact_ratio)[65533], 65533);
  // Every box is floor or ceil of the ratio wide and the last one ends at the far edge, whatever
  // the float ratio would have done.
  for (int source : {1, 7, 589, 640, 65535}) {
    for (int target = 1; target <= std::min(source, 700); ++target) {
      const std::vector<int> starts = box_starts(source, target, box_bounds::exact_ratio);
      ASSERT_EQ(starts.front(), 0);
      ASSERT_EQ(starts.back(), source) << source << " to " << target;
      for (std::size_t j = 0; j + 1 < starts.size(); ++j) {
        const int box = starts[j + 1] - starts[j];
        ASSERT_TRUE(box == source / target || box == source / target + 1)
            << source << " to " << target << ", box " << j << " is " << box << " wide";
      }
    }
  }
}

PCX drawing(int width, int height, const bytes& pixels) {
  PCX image;
  PCX_header h = make_header(width, height);
  h.xmin = 10;
  h.xmax = static_cast<std::uint16_t>(h.xmin + width - 1);
  h.hdpi = 300;
  EXPECT_TRUE(image.initPCX(h, make_palette()));
  image.data = pixels;
  image.foreground = 1;
  image.background = 0;
  return image;
}

bytes outline(int width, int height) {
  bytes pixels(static_cast<std::size_t>(width * height), 0);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      if (x == 0 || y == 0 || x == width - 1 || y == height - 1) pixels[static_cast<std::size_t>(y * width + x)] = 1;
    }
  }
  return pixels;
}

bytes ink_at(int width, int x) {
  bytes pixels(static_cast<std::size_t>(width), 0);
  pixels[static_cast<std::size_t>(x)] = 1;
  return pixels;
}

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
    const PCX src = drawing(c.width, c.height, c.pixels);
    recording_reporter log;
    const std::optional<PCX> result = scale(src, c.w, c.h, log.report, c.bounds);
    ASSERT_TRUE(result) << c.name;
    EXPECT_EQ(log.text(), "Scaling bitmap...\n") << c.name;
    EXPECT_EQ(result->width, c.w) << c.name;
    EXPECT_EQ(result->height, c.h) << c.name;
    EXPECT_EQ(result->data, c.result) << c.name;
  }
}

TEST(Scale, CopiesHeaderAndPaletteWithTheNewSize) {
  const PCX src = drawing(5, 1, {1, 0, 0, 0, 1});
  recording_reporter log;
  const std::optional<PCX> result = scale(src, 2, 1, log.report);
  ASSERT_TRUE(result);
  PCX_header expected = *src.header;
  expected.xmax = 11;  // from the kept Xmin
  expected.ymax = 0;
  expected.bytes_per_line = 2;
  EXPECT_EQ(result->header->serialize(), expected.serialize());
  EXPECT_EQ(*result->palette, *src.palette);
  EXPECT_EQ(src.data, bytes({1, 0, 0, 0, 1})) << "the source is left alone";
}

TEST(Scale, RefusesSizesItCannotMake) {
  const std::string smaller = "Scaling bitmap...\nSource bitmap is smaller than requested destination bitmap.\n";
  struct refused_case {
    int w, h;
    std::string lines;
  };
  const refused_case cases[] = {
      {4, 2, smaller}, {3, 3, smaller}, {2147483647, 1, smaller},
      {0, 2, "Scaling bitmap...\nCan't scale to 0x2: both sides need at least one pixel.\n"},
      {3, -1, "Scaling bitmap...\nCan't scale to 3x-1: both sides need at least one pixel.\n"},
  };
  const PCX src = drawing(3, 2, {1, 0, 0, 0, 0, 1});
  for (const auto& c : cases) {
    recording_reporter log;
    EXPECT_FALSE(scale(src, c.w, c.h, log.report)) << c.w << "x" << c.h;
    EXPECT_EQ(log.text(), c.lines);
  }
}

TEST(NewScaledImage, RefusesAScanLineTheBytesPerLineFieldCantHold) {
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
    const PCX_header header = PCX_header::for_image(c.width, 2, c.layout);
    const std::optional<PCX_palette> palette =
        c.layout.has_palette_block() ? std::optional(make_palette()) : std::nullopt;
    recording_reporter log;
    const std::optional<PCX> result =
        new_scaled_image(header, palette, c.width, 2, c.width, 1, 0, 1, log.report);
    if (c.bytes_per_line < 0) {
      EXPECT_FALSE(result) << name;
      EXPECT_EQ(log.text(), "Scaling bitmap...\nThe output width 65536 is too wide for this PCX layout: "
                            "a scan line of 65536 bytes does not fit the 16-bit BytesPerLine field.\n");
    } else {
      ASSERT_TRUE(result) << name << ": " << log.text();
      EXPECT_EQ(result->header->bytes_per_line, c.bytes_per_line) << name;
      EXPECT_EQ(result->header->width(), c.width) << name;
    }
  }
}

// The row search of reduce_into against its definition: a target pixel is ink exactly when
// contains_line finds ink in its box. Random sparse and dense rasters, every target size.
TEST(ReduceInto, MarksExactlyTheBoxesThatHoldInk) {
  std::uint32_t seed = 12345;
  const auto next = [&seed] { return seed = seed * 1664525u + 1013904223u, seed >> 16; };
  for (int trial = 0; trial < 12; ++trial) {
    const int width = 1 + static_cast<int>(next() % 40), height = 1 + static_cast<int>(next() % 30);
    const unsigned density = 1 + next() % 16;
    bitmap src = make_bitmap(width, height, bytes(static_cast<std::size_t>(width * height), 0));
    for (auto& pixel : src.data) pixel = next() % 64 < density ? 1 : (next() % 8 == 0 ? 2 : 0);
    src.foreground = 1;
    src.background = 0;
    for (const box_bounds bounds : {box_bounds::float_ratio, box_bounds::exact_ratio}) {
      for (int w = 1; w <= width; ++w) {
        for (int h = 1; h <= height; h += 3) {
          bitmap target = make_bitmap(w, h, bytes(static_cast<std::size_t>(w * h), 9));
          reduce_into(src, target, bounds);
          const std::vector<int> columns = box_starts(width, w, bounds), rows = box_starts(height, h, bounds);
          for (int i = 0; i < h; ++i) {
            for (int j = 0; j < w; ++j) {
              const bool ink = contains_line(src, columns[static_cast<std::size_t>(j)], rows[static_cast<std::size_t>(i)],
                                             columns[static_cast<std::size_t>(j) + 1] - 1,
                                             rows[static_cast<std::size_t>(i) + 1] - 1);
              ASSERT_EQ(target.data[static_cast<std::size_t>(i * w + j)], ink ? 1 : 0)
                  << width << "x" << height << " to " << w << "x" << h << " at " << j << "," << i;
            }
          }
        }
      }
    }
  }
}

TEST(ContainsLine, LooksOnlyInsideTheRectangle) {
  const bitmap b = [] {
    bitmap m = make_bitmap(3, 3, {0, 0, 0, 0, 0, 1, 0, 0, 0});
    m.foreground = 1;
    return m;
  }();
  EXPECT_TRUE(contains_line(b, 0, 0, 2, 2));
  EXPECT_TRUE(contains_line(b, 2, 1, 2, 1));
  EXPECT_FALSE(contains_line(b, 0, 0, 1, 2));
  EXPECT_FALSE(contains_line(b, 2, 2, 2, 2));
  EXPECT_FALSE(contains_line(b, 2, 1, 1, 1)) << "an empty range";
  EXPECT_FALSE(contains_line(b, 2, 2, 2, 1)) << "an empty range";
}

}  // namespace
