// The raster API's colour detection and crop, held to the plain reference, and its large rasters.
#include "quarvel/bitmap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include "reference.h"
#include "run_source.h"
#include "crop.h"
#include "test_images.h"

namespace {

TEST(GetColors, FirstAndLastArePaperFirstOtherIsInk) {
  struct colors_case {
    const char* name;
    bytes pixels;
    colours_found found;
    int background;
    int foreground;
  };
  const colors_case cases[] = {
      {"the first other value wins", {0, 0, 5, 9, 0}, colours_found::paper_and_ink, 0, 5},
      {"corners decide even where they are ink", {1, 0, 0, 1}, colours_found::paper_and_ink, 1, 0},
      {"corners differ", {0, 0, 5, 9, 1}, colours_found::undetermined, -1, -1},
      {"all paper", {4, 4, 4}, colours_found::blank, 4, -1},
      {"one pixel", {4}, colours_found::blank, 4, -1},
      {"no pixels", {}, colours_found::undetermined, -1, -1},
  };
  for (const auto& c : cases) {
    bitmap b = make_bitmap(static_cast<int>(c.pixels.size()), 1, c.pixels);
    b.background = b.foreground = 77;  // what was set before is replaced
    EXPECT_EQ(b.get_colors(), c.found) << c.name;
    EXPECT_EQ(b.background, c.background) << c.name;
    EXPECT_EQ(b.foreground, c.foreground) << c.name;
    bitmap plain = make_bitmap(static_cast<int>(c.pixels.size()), 1, c.pixels);
    EXPECT_EQ(reference::get_colors(plain), c.found) << c.name << ": the reference";
  }
}

TEST(Clip, CropsToTheDrawing) {
  struct clip_case {
    const char* name;
    int width;
    int height;
    bytes pixels;
    std::array<int, 4> corners;  // left, top, right, bottom
    int new_width;
    int new_height;
    bytes cropped;
  };
  const clip_case cases[] = {
      {"two ink pixels", 6, 4,
       {0, 0, 0, 0, 0, 0,
        0, 0, 1, 0, 0, 0,
        0, 0, 0, 0, 1, 0,
        0, 0, 0, 0, 0, 0},
       {2, 1, 4, 2}, 3, 2, {1, 0, 0, 0, 0, 1}},
      {"a one-pixel paper frame", 4, 4,
       {0, 0, 0, 0,
        0, 1, 2, 0,
        0, 1, 1, 0,
        0, 0, 0, 0},
       {1, 1, 2, 2}, 2, 2, {1, 2, 1, 1}},
      {"a third colour below extends the crop down but not sideways", 8, 7,
       {0, 0, 0, 0, 0, 0, 0, 0,
        0, 0, 1, 1, 1, 0, 0, 0,
        0, 0, 1, 0, 1, 0, 0, 0,
        0, 0, 1, 1, 1, 0, 0, 0,
        0, 0, 0, 0, 0, 0, 0, 0,
        7, 7, 7, 7, 7, 7, 7, 7,
        0, 0, 0, 0, 0, 0, 0, 0},
       {2, 1, 4, 5}, 3, 5, {1, 1, 1, 1, 0, 1, 1, 1, 1, 0, 0, 0, 7, 7, 7}},
      {"a third colour beside the ink is cut away", 5, 3,
       {0, 0, 0, 0, 0,
        0, 0, 1, 0, 7,
        7, 0, 1, 0, 0},
       {2, 1, 2, 2}, 1, 2, {1, 1}},
  };
  for (const auto& c : cases) {
    bitmap b = make_bitmap(c.width, c.height, c.pixels);
    // The crop clip() makes, as the scan of the raster's runs finds it.
    const result<drawing_scan> scan = scan_drawing(b);
    ASSERT_TRUE(scan.ok()) << c.name;
    EXPECT_EQ((std::array{scan->left, scan->top, scan->right, scan->bottom}), c.corners) << c.name;
    ASSERT_EQ(b.get_colors(), colours_found::paper_and_ink) << c.name;
    b.background = b.foreground = 77;  // clip() goes by the scan, and says what it found
    ASSERT_TRUE(b.clip().ok()) << c.name;
    EXPECT_EQ(b.background, c.pixels.front()) << c.name;
    EXPECT_EQ(b.foreground, 1) << c.name;
    EXPECT_EQ(b.width(), c.new_width) << c.name;
    EXPECT_EQ(b.height(), c.new_height) << c.name;
    EXPECT_EQ(bytes(b.data().begin(), b.data().end()), c.cropped) << c.name;

    bitmap plain = make_bitmap(c.width, c.height, c.pixels);
    ASSERT_EQ(reference::get_colors(plain), colours_found::paper_and_ink) << c.name;
    ASSERT_TRUE(reference::clip(plain)) << c.name;
    EXPECT_EQ(bytes(plain.data().begin(), plain.data().end()), c.cropped) << c.name << ": the reference";
  }
}

TEST(Clip, RefusesARasterWithoutInk) {
  struct refused_case {
    const char* name;
    bytes pixels;
  };
  const refused_case cases[] = {
      {"all paper", {0, 0, 0}},
      {"corners that differ: no paper, so no ink", {0, 1, 2}},
  };
  for (const auto& c : cases) {
    bitmap b = make_bitmap(3, 1, c.pixels);
    // In the second case these name a paper and an ink that both occur in {0, 1, 2}. Going by them
    // would crop to the middle pixel instead of refusing.
    b.background = 0;
    b.foreground = 1;  // the fields are not what clip() goes by
    EXPECT_EQ(b.clip().code(), errc::no_ink_to_clip) << c.name;
    EXPECT_EQ(b.width(), 3) << c.name;
    EXPECT_EQ(bytes(b.data().begin(), b.data().end()), c.pixels) << c.name << ": the raster is unchanged";
  }
}

// Rasters on either side of the size taken in huge pages are filled, copied, cropped, taken again
// and released as any other.
TEST(Raster, ALargeRasterIsFilledCopiedAndCroppedAsASmallOne) {
  const struct {
    int width, height;
  } sizes[] = {{1023, 1024}, {1024, 1024}, {1240, 1650}, {3000, 1400}};
  for (const auto& size : sizes) {
    bitmap b;
    ASSERT_TRUE(b.init(size.width, size.height, 7)) << size.width;
    ASSERT_EQ(b.data().size(), static_cast<std::size_t>(size.width) * static_cast<std::size_t>(size.height));
    EXPECT_TRUE(std::all_of(b.data().begin(), b.data().end(), [](std::uint8_t v) { return v == 7; })) << size.width;
    b.row(size.height / 2)[size.width / 3] = 9;
    b.row(size.height - 2)[size.width - 1] = 9;
    const bitmap copy = b;
    EXPECT_TRUE(std::equal(copy.data().begin(), copy.data().end(), b.data().begin(), b.data().end())) << size.width;
    ASSERT_TRUE(b.clip().ok()) << size.width;
    EXPECT_EQ(b.width(), size.width - size.width / 3) << size.width;
    EXPECT_EQ(b.height(), size.height - 1 - size.height / 2) << size.width;
    EXPECT_EQ(b.row(0)[0], 9) << size.width;
    EXPECT_EQ(b.row(b.height() - 1)[b.width() - 1], 9) << size.width;
    ASSERT_TRUE(b.init(size.height, size.width, 0)) << size.width;
    EXPECT_EQ(copy.row(size.height - 2)[size.width - 1], 9) << size.width;
  }
}

// A copy holds bytes of its own, assigned over a raster of any size; a raster moved from holds
// none, and one moved into holds the bytes that were moved.
TEST(Raster, CopiesHoldTheirOwnBytesAndMovesTakeThem) {
  for (const int side : {3, 1024, 1500}) {
    bitmap b;
    ASSERT_TRUE(b.init(side, side, 7)) << side;
    b.row(side - 1)[side - 1] = 9;
    const std::uint8_t* const held = b.data().data();
    bitmap copy;
    ASSERT_TRUE(copy.init(2, 1)) << side;
    copy = b;
    b.row(0)[0] = 1;
    EXPECT_EQ(copy.data().size(), b.data().size()) << side;
    EXPECT_EQ(copy.row(0)[0], 7) << side << ": the copy shares the bytes";
    EXPECT_EQ(copy.row(side - 1)[side - 1], 9) << side;

    bitmap moved(std::move(b));
    EXPECT_EQ(moved.data().data(), held) << side << ": the bytes were copied";
    EXPECT_TRUE(b.data().empty()) << side;
    bitmap assigned;
    ASSERT_TRUE(assigned.init(side, 2)) << side;
    assigned = std::move(moved);
    EXPECT_EQ(assigned.data().data(), held) << side;
    EXPECT_EQ(assigned.row(0)[0], 1) << side;
    EXPECT_TRUE(moved.data().empty()) << side;
    assigned.kill();
    EXPECT_TRUE(assigned.data().empty()) << side;
    EXPECT_EQ(copy.row(side - 1)[side - 1], 9) << side;
  }
}

}  // namespace
