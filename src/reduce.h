// Line-preserving reduction: a target pixel is ink whenever the source box it stands for holds ink.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "bitmap.h"
#include "pcx.h"
#include "report.h"

// Sizes and box bounds are derived in the 80-bit extended format, each operation rounded on its
// own, so that every size and box is the same on every build.
static_assert(std::numeric_limits<long double>::digits == 64,
              "long double must be the 80-bit extended format");

// trunc(given / source_given x source_other): the side a proportional reduction derives, the
// quotient rounded before the product. 5 wide of a 7 x 21 drawing gives 14 (double precision
// would give 15).
std::int64_t derived_size(int given, int source_given, int source_other);

// True when the rectangle from (x0, y0) to (x1, y1), both corners included, holds an ink pixel of
// `src`. An empty range (x1 < x0 or y1 < y0) holds none. The definition of a box's coverage, which
// the faster searches of the reductions are tested against.
bool contains_line(const bitmap& src, int x0, int y0, int x1, int y1);

// How the reduction boxes are bounded along a side.
enum class box_bounds {
  // The ratio source / target rounded to a 32-bit float, each bound the truncation of the exact
  // product j x ratio: when the float lies below the true quotient the last box ends one pixel short
  // of the source's far edge, as the reduction has always done.
  float_ratio,
  // floor(j x source / target) in integers: the boxes cover every source pixel.
  exact_ratio,
};

// The first source column (or row) of each of the `target` boxes along a side of `source` pixels,
// and one entry more, the end of the last box: box j spans [first[j], first[j + 1]).
std::vector<int> box_starts(int source, int target, box_bounds bounds = box_bounds::float_ratio);

// For each source pixel along a side, the box it falls in (its target column or row), up to the end
// of the last box: a pixel the float ratio leaves out past it is not listed.
std::vector<int> box_of_pixels(int source, int target, box_bounds bounds);

// Fills `target`, already sized between 1 x 1 and src's size, with the any-ink reduction of `src`:
// ink (src's foreground) where the box a target pixel stands for holds ink, paper (its background)
// elsewhere; third colours count as paper. The target takes src's paper and ink colours. Each
// source row is searched for ink and each box left at its first ink pixel, so no pixel is read
// twice.
void reduce_into(const bitmap& src, bitmap& target, box_bounds bounds);

// The start of any reduction of a source of source_width x source_height to w x h: prints
// "Scaling bitmap...", refuses with one line and no image when w or h exceeds the source's size or
// is less than 1, a scan line w wide is too long for the header's BytesPerLine field (65536 pixels
// in the 8-bit layout), or the raster can't be obtained, and otherwise makes the image, the source's
// header resized and its palette, all paper.
std::optional<PCX> new_scaled_image(const PCX_header& header, const std::optional<PCX_palette>& palette,
                                    int source_width, int source_height, int w, int h, int paper,
                                    int ink, reporter& report);

// A new w x h image with src's header and palette and its any-ink reduction (`reduce_into`), or no
// image as new_scaled_image refuses one.
std::optional<PCX> scale(const PCX& src, int w, int h, reporter& report,
                         box_bounds bounds = box_bounds::float_ratio);
