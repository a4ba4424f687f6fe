// A deliberately plain reduction over the whole decoded raster, which the tests and the fuzz target
// hold the product to: every pixel decoded into memory, colours and crop found by looking at every
// pixel, and each box of the result asked whether it holds ink. Not tuned, and not to be.
//
// What it shares with the product, and so does not check: the judging of the header (plan_decoding),
// the completion of a size and its check (complete_size, check_target), the test of a box
// (contains_line) and the writer (encode). What it checks is its own: the run-length decoding of
// every layout, the colours, the crop and each box's bounds (the float ratio's by the 80-bit
// product, the exact ratio's by the integer quotient).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "quarvel/quarvel.h"
#include "quarvel/raster.h"

namespace reference {

// The file's image decoded to a raster of palette indices, with its header and palette as the file
// holds them; the header judged by the library's reader, the only judge there is.
quarvel::result<quarvel::PCX> decode(std::span<const std::uint8_t> file);

// Colour detection: the first and last pixels must agree; the first other value is the ink.
quarvel::colours_found get_colors(quarvel::bitmap& image);

// Crops the raster to its drawing: rows from the first to the last pixel that is not paper, columns
// from the leftmost to the rightmost ink. False when there is no ink.
bool clip(quarvel::bitmap& image);

// The any-ink reduction of `src`, box by box: contains_line over each box's rectangle, in an image
// that carries `original`'s header, resized, and its palette.
quarvel::result<quarvel::PCX> scale(const quarvel::bitmap& src, int w, int h, quarvel::box_bounds bounds,
                                    const quarvel::PCX& original);

// The whole reduction of a file in memory, as reduce_bytes promises it: the same errors, the same
// bytes.
quarvel::result<std::vector<std::uint8_t>> reduce(std::span<const std::uint8_t> file,
                                                  const quarvel::target& size);

}  // namespace reference
