// The writers of two-colour images, one per format: a pixel is ink where it is the raster's
// foreground and paper elsewhere; the colours, the resolution and the format come from the traits.
#pragma once

#include <cstdint>
#include <vector>

#include "pcx_writer.h"
#include "quarvel/bitmap.h"
#include "quarvel/error.h"
#include "quarvel/image.h"
#include "quarvel/pcx.h"
#include "source_image.h"

namespace quarvel {

// The file of `reduced`, as image::encode makes it, a PCX file's rows appended by `pcx_rows`.
result<std::vector<std::uint8_t>> encode_image(const image& reduced, const pcx_rows_step& pcx_rows);

// PBM P4 (ink = 1), PGM P5 and PPM P6 of maxval 255, or PAM (BLACKANDWHITE, GRAYSCALE or RGB, with
// _ALPHA when a colour is not opaque), as traits.format says. PBM and PGM are black on white.
std::vector<std::uint8_t> encode_pnm(const bitmap& pixels, const output_traits& traits);
// 1-bit PNG with a two-entry palette, paper at index 0, a tRNS chunk when a colour is not opaque, and
// pHYs when the resolution is known.
result<std::vector<std::uint8_t>> encode_png(const bitmap& pixels, const output_traits& traits);
// 1-bit TIFF, CCITT Group 4, MinIsWhite (ink = 1), one strip; the resolution when known.
result<std::vector<std::uint8_t>> encode_tiff(const bitmap& pixels, const output_traits& traits);

}  // namespace quarvel
