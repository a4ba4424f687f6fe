// The raster every step works on: one byte per pixel, row-major, no row padding, with the two colours
// the system treats as paper (background) and ink (foreground).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "report.h"

// What colour detection found.
enum class colors_found {
  paper_and_ink,  // background is the paper, foreground the first other colour in reading order
  undetermined,   // the first and last pixels differ: both colours are -1
  blank,          // every pixel is paper: foreground is -1
};

// The lines of colour detection and cropping, for every path that detects and crops.
inline constexpr std::string_view undetermined_colors_line = "Unable to determine foreground/background...";
inline constexpr std::string_view clipping_line = "Clipping bitmap...";
std::string clipped_line(int left, int top, int right, int bottom);

class bitmap {
 public:
  bitmap() = default;

  // Makes the raster w x h zero bytes, replacing any raster held before. Returns false when the
  // memory can't be obtained (or a side is negative); the raster is then empty while width and
  // height keep the new values. Prints nothing.
  [[nodiscard]] bool init(int w, int h);

  // Releases the raster; width and height stay as they were.
  void kill();

  // Colour detection: the first and last pixels are paper, the first other value in reading order
  // is ink. Prints "Unable to determine foreground/background..." when the first and last pixels
  // differ (or there are none); a blank raster is left for the caller to report.
  colors_found get_colors(reporter& report);

  // Crops the raster in place to the drawing's bounding box: rows from the first to the last pixel
  // that is not paper, columns from the leftmost to the rightmost ink pixel. Needs detected colours
  // and at least one ink pixel; returns false, with the raster unchanged, when there is no ink to
  // crop to.
  [[nodiscard]] bool clip(reporter& report);

  // The pixel count in 64 bits: a header may describe 65536 x 65536 pixels.
  std::int64_t pixel_count() const { return std::int64_t{width} * height; }

  std::vector<std::uint8_t> data;  // width x height bytes once init succeeded; empty otherwise
  int width = 0;
  int height = 0;
  int foreground = -1;  // ink colour 0-255, or -1: matches no pixel
  int background = -1;  // paper colour 0-255, or -1: matches no pixel
};
