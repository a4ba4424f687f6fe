// A line drawing for samples, tests and benchmarks: a frame, lines of one to three pixels at many
// angles, circles, hatching and rows of text-like marks, scaled to the raster. The paper around the
// frame is left as it is; at 640 x 480 the ink spans columns 12 to 600 and rows 40 to 455.
#pragma once

#include <cstdint>

#include "bitmap.h"

void draw_line_drawing(bitmap& image, std::uint8_t ink);
