#include "bitmap.h"

#include <gtest/gtest.h>

#include "test_images.h"

namespace {

TEST(GetColors, FirstAndLastArePaperFirstOtherIsInk) {
  struct colors_case {
    const char* name;
    bytes pixels;
    colors_found found;
    int background;
    int foreground;
  };
  const colors_case cases[] = {
      {"the first other value wins", {0, 0, 5, 9, 0}, colors_found::paper_and_ink, 0, 5},
      {"corners decide even where they are ink", {1, 0, 0, 1}, colors_found::paper_and_ink, 1, 0},
      {"corners differ", {0, 0, 5, 9, 1}, colors_found::undetermined, -1, -1},
      {"all paper", {4, 4, 4}, colors_found::blank, 4, -1},
      {"one pixel", {4}, colors_found::blank, 4, -1},
      {"no pixels", {}, colors_found::undetermined, -1, -1},
  };
  for (const auto& c : cases) {
    bitmap b = make_bitmap(static_cast<int>(c.pixels.size()), 1, c.pixels);
    recording_reporter log;
    EXPECT_EQ(b.get_colors(log.report), c.found) << c.name;
    EXPECT_EQ(b.background, c.background) << c.name;
    EXPECT_EQ(b.foreground, c.foreground) << c.name;
    EXPECT_EQ(log.text(), c.found == colors_found::undetermined
                              ? "Unable to determine foreground/background...\n"
                              : "")
        << c.name;
  }
}

struct clip_case {
  const char* name;
  int width;
  int height;
  bytes pixels;
  std::string corners;
  int new_width;
  int new_height;
  bytes cropped;
};

TEST(Clip, CropsToTheDrawing) {
  const clip_case cases[] = {
      {"two ink pixels", 6, 4,
       {0, 0, 0, 0, 0, 0,
        0, 0, 1, 0, 0, 0,
        0, 0, 0, 0, 1, 0,
        0, 0, 0, 0, 0, 0},
       "(2,1) to (4,2)", 3, 2, {1, 0, 0, 0, 0, 1}},
      {"a one-pixel paper frame", 4, 4,
       {0, 0, 0, 0,
        0, 1, 2, 0,
        0, 1, 1, 0,
        0, 0, 0, 0},
       "(1,1) to (2,2)", 2, 2, {1, 2, 1, 1}},
      {"a third colour below extends the crop down but not sideways", 8, 7,
       {0, 0, 0, 0, 0, 0, 0, 0,
        0, 0, 1, 1, 1, 0, 0, 0,
        0, 0, 1, 0, 1, 0, 0, 0,
        0, 0, 1, 1, 1, 0, 0, 0,
        0, 0, 0, 0, 0, 0, 0, 0,
        7, 7, 7, 7, 7, 7, 7, 7,
        0, 0, 0, 0, 0, 0, 0, 0},
       "(2,1) to (4,5)", 3, 5, {1, 1, 1, 1, 0, 1, 1, 1, 1, 0, 0, 0, 7, 7, 7}},
      {"a third colour beside the ink is cut away", 5, 3,
       {0, 0, 0, 0, 0,
        0, 0, 1, 0, 7,
        7, 0, 1, 0, 0},
       "(2,1) to (2,2)", 1, 2, {1, 1}},
  };
  for (const auto& c : cases) {
    bitmap b = make_bitmap(c.width, c.height, c.pixels);
    recording_reporter log;
    ASSERT_EQ(b.get_colors(log.report), colors_found::paper_and_ink) << c.name;
    ASSERT_TRUE(b.clip(log.report)) << c.name;
    EXPECT_EQ(log.text(), "Clipping bitmap...\nClipping from " + c.corners + "\n") << c.name;
    EXPECT_EQ(b.width, c.new_width) << c.name;
    EXPECT_EQ(b.height, c.new_height) << c.name;
    EXPECT_EQ(b.data, c.cropped) << c.name;
  }
}

TEST(Clip, RefusesARasterWithoutInk) {
  bitmap b = make_bitmap(3, 1, {0, 0, 0});
  b.background = 0;
  b.foreground = -1;
  recording_reporter log;
  EXPECT_FALSE(b.clip(log.report));
  EXPECT_EQ(log.text(), "Clipping bitmap...\nThere is no ink to clip to.\n");
  EXPECT_EQ(b.data, bytes({0, 0, 0}));
}

}  // namespace
