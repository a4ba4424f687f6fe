// A line drawing for samples, tests and benchmarks: a frame, lines of one to three pixels at many
// angles, circles, hatching and rows of text-like marks, scaled to the raster. The paper around the
// frame is left as it is; at 640 x 480 the ink spans columns 12 to 600 and rows 40 to 455.
#pragma once

#include <cstdint>
#include <vector>

#include "quarvel/error.h"
#include "quarvel/pcx.h"

// With `density` D above 1, D x D smaller copies of the drawing are tiled over it inside its frame,
// their strokes by turns as drawn, one and two pixels wider (three at most), so that the ink grows
// about as D does; the frame, and so the crop, stay as they are.
void draw_line_drawing(quarvel::bitmap& image, std::uint8_t ink, int density = 1);

// The generator's own colours: paper 200, a value of 0xC0 and up, so lone paper pixels need a run
// of one; ink 7.
inline constexpr std::uint8_t sample_paper = 200;
inline constexpr std::uint8_t sample_ink = 7;

// The density of the benchmarks' dense drawing: at 9920 x 14032 an 8-bit file of 12.6 MB, 6.1 % of
// its pixels ink (compare.sh's default --density is the same).
inline constexpr int dense_density = 17;

// Fills `image` with the drawing as the generator writes it: a width x height 8-bit image at 300 dpi,
// ink on paper in the colours above, with a grey palette in which those two are set apart (paper
// white, ink dark blue). Returns false when the raster can't be obtained.
[[nodiscard]] bool make_sample_drawing(quarvel::PCX& image, int width, int height);

// What the generator can make besides the plain drawing.
struct drawing_options {
  int density = 1;
  // Inside the frame, a grey ramp from light at the top left to dark at the bottom right under the
  // strokes, in paper and ink by an 8 x 8 ordered dither.
  bool halftone = false;
  quarvel::pcx_layout layout{8, 1};
  // Encoding 0: each plane's scan line as it is, BytesPerLine even.
  bool stored = false;
};

// The paper and ink indices of a layout: 200 and 7 in 8 bits; in fewer, indices whose bits differ
// between planes, so that every plane's scan lines differ from the others' (1 and 0 in one bit).
struct layout_colours {
  std::uint8_t paper, ink;
};
layout_colours colours_of(quarvel::pcx_layout layout);

struct drawing_file {
  std::vector<std::uint8_t> bytes;
  std::int64_t ink_pixels = 0;
};

// The drawing as a whole PCX file in the options' layout, at 300 dpi, paper white and ink dark blue
// in its palette (the header's in layouts of 16 colours or fewer). Refused with target_no_memory
// when the raster can't be obtained, or line_too_wide when a scan line can't be described.
quarvel::result<drawing_file> make_drawing_file(int width, int height, const drawing_options& options);
