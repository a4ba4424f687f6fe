// A line drawing for samples, tests and benchmarks: a frame, lines of one to three pixels at many
// angles, circles, hatching and rows of text-like marks, scaled to the raster. The paper around the
// frame is left as it is; at 640 x 480 the ink spans columns 12 to 600 and rows 40 to 455.
#pragma once

#include <cstdint>

#include "quarvel/pcx.h"

void draw_line_drawing(quarvel::bitmap& image, std::uint8_t ink);

// The generator's own colours: paper 200, a value of 0xC0 and up, so lone paper pixels need a run
// of one; ink 7.
inline constexpr std::uint8_t sample_paper = 200;
inline constexpr std::uint8_t sample_ink = 7;

// Fills `image` with the drawing as the generator writes it: a width x height 8-bit image at 300 dpi,
// ink on paper in the colours above, with a grey palette in which those two are set apart (paper
// white, ink dark blue). Returns false when the raster can't be obtained.
[[nodiscard]] bool make_sample_drawing(quarvel::PCX& image, int width, int height);
