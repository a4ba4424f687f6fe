#include "preview.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "test_images.h"

namespace {

// Paper 0, ink 1; 7 is a third colour, which shows as paper.
bitmap drawing(int width, int height, const bytes& pixels) {
  bitmap b = make_bitmap(width, height, pixels);
  b.foreground = 1;
  b.background = 0;
  return b;
}

TEST(RenderPreview, DrawsTwoPixelRowsALine) {
  struct preview_case {
    const char* name;
    int width, height;
    bytes pixels;
    int columns;
    std::string text;
  };
  const preview_case cases[] = {
      {"each pair of pixels", 4, 2, {1, 1, 0, 0, 1, 0, 1, 0}, 80, "█▀▄ \n"},
      {"an odd last row has paper below", 3, 3, {1, 0, 1, 0, 1, 0, 1, 1, 7}, 80, "▀▄▀\n▀▀ \n"},
      {"as wide as the terminal", 3, 1, {1, 0, 1}, 3, "▀ ▀\n"},
      // Exact boxes 0-2, 3-5, 6-9: the far column shows, which the float ratio would drop.
      {"wider: reduced with every column examined", 10, 2, {0, 0, 0, 0, 0, 0, 0, 0, 0, 1,
                                                             1, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       3, "▀ ▀\n"},
      // 8 x 8 to 4 columns keeps the proportions: 4 x 4, boxes of 2 x 2.
      {"wider: the height in proportion", 8, 8,
       {1, 0, 0, 0, 0, 0, 0, 0,
        0, 0, 0, 0, 0, 0, 0, 0,
        0, 0, 0, 0, 0, 0, 0, 0,
        0, 0, 0, 1, 0, 0, 0, 0,
        0, 0, 0, 0, 0, 0, 0, 0,
        0, 0, 0, 0, 0, 0, 0, 0,
        0, 0, 0, 0, 0, 0, 0, 0,
        0, 0, 0, 0, 0, 0, 0, 1},
       4, "▀▄  \n   ▄\n"},
      {"wider and flat: at least one row", 9, 1, {1, 0, 0, 0, 0, 0, 0, 0, 1}, 2, "▀▀\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(render_preview(drawing(c.width, c.height, c.pixels), c.columns), c.text) << c.name;
  }
  // The same in ASCII.
  EXPECT_EQ(render_preview(drawing(4, 2, {1, 1, 0, 0, 1, 0, 1, 0}), 80, preview_glyphs::ascii), "#'. \n");
}

// Blocks in a UTF-8 locale, installed or only named; ASCII in any other.
TEST(RenderPreview, TheLocaleChoosesTheGlyphs) {
  const char* const before = std::getenv("LC_ALL");
  const std::string kept = before != nullptr ? before : "";
  const std::pair<const char*, preview_glyphs> cases[] = {
      {"C", preview_glyphs::ascii},           {"POSIX", preview_glyphs::ascii},
      {"C.UTF-8", preview_glyphs::blocks},    {"xx_YY.UTF-8", preview_glyphs::blocks},
      {"xx_YY.utf8", preview_glyphs::blocks}, {"xx_YY.ISO-8859-1", preview_glyphs::ascii},
  };
  for (const auto& [locale, glyphs] : cases) {
    ::setenv("LC_ALL", locale, 1);
    EXPECT_EQ(glyphs_of_the_locale(), glyphs) << locale;
  }
  if (before != nullptr) ::setenv("LC_ALL", kept.c_str(), 1);
  else ::unsetenv("LC_ALL");
}

}  // namespace
