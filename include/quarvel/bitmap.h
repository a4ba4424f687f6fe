// The raster API, for a program that holds an image in memory: one byte per pixel, row-major, no row
// padding, with the two colours treated as paper (background) and ink (foreground). Its colour
// detection, crop and reduction follow the same rules, by the same code, as the reduction of a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "quarvel/error.h"

namespace quarvel {

// What colour detection found.
enum class colours_found {
  paper_and_ink,  // background is the paper, foreground the first other colour in reading order
  undetermined,   // the first and last pixels differ (or there are none): both colours are -1
  blank,          // every pixel is paper: foreground is -1
};

// How the reduction boxes are bounded along a side.
enum class box_bounds {
  // The ratio source / target rounded to a 32-bit float, each bound the truncation of the exact
  // product j x ratio: when the float lies below the true quotient the last box ends one pixel short
  // of the source's far edge (column 588 of samples/drawing.pcx's 589 reduced to 100), as the
  // dialogue has always reduced.
  float_ratio,
  // floor(j x source / target) in integers: the boxes cover every source pixel. The default.
  exact_ratio,
};

// A side of a reduction's size that is derived from the other and the drawing's proportions.
inline constexpr int derive_side = -1;

// trunc(given / source_given x source_other): the side a proportional reduction derives, the
// quotient rounded before the product, in the 80-bit extended format, each operation rounded on its
// own, so that it is the same on every build. 5 wide of a 7 x 21 drawing gives 14 (double precision
// would give 15).
std::int64_t derived_size(int given, int source_given, int source_other);

class bitmap {
 public:
  bitmap() = default;

  // Makes the raster w x h bytes of `fill`, replacing any raster held before. Returns false when
  // the memory can't be obtained or a side is negative; the image is then 0 x 0.
  [[nodiscard]] bool init(int w, int h, std::uint8_t fill = 0);

  // Releases the raster: the image is 0 x 0.
  void kill();

  // Colour detection: the first and last pixels are paper, the first other value in reading order
  // is ink. Sets background and foreground as found.
  colours_found get_colors();

  // Crops the raster in place to the drawing's bounding box: rows from the first to the last pixel
  // that is not paper, columns from the leftmost to the rightmost ink pixel, paper and ink as
  // get_colors finds them (and sets them). Returns no_ink_to_clip, with the image unchanged, when
  // there is no ink.
  [[nodiscard]] error clip();

  int width() const { return width_; }
  int height() const { return height_; }
  // The pixel count in 64 bits: a header may describe 65536 x 65536 pixels.
  std::int64_t pixel_count() const { return std::int64_t{width_} * height_; }
  // Always width x height bytes.
  std::span<std::uint8_t> data() { return {data_.bytes(), data_.size()}; }
  std::span<const std::uint8_t> data() const { return {data_.bytes(), data_.size()}; }
  std::uint8_t* row(int y) { return data_.bytes() + std::int64_t{y} * width_; }
  const std::uint8_t* row(int y) const { return data_.bytes() + std::int64_t{y} * width_; }

  int foreground = -1;  // ink colour 0-255, or -1: matches no pixel
  int background = -1;  // paper colour 0-255, or -1: matches no pixel

 private:
  // The raster's bytes, in memory the library takes for rasters (bitmap.cc); a copy holds bytes of its
  // own, and a raster moved from is left without any.
  class raster_bytes {
   public:
    raster_bytes() = default;
    raster_bytes(const raster_bytes& other);
    raster_bytes(raster_bytes&& other) noexcept;
    raster_bytes& operator=(const raster_bytes& other);
    raster_bytes& operator=(raster_bytes&& other) noexcept;
    ~raster_bytes();

    // `size` bytes of `fill` in place of those held; throws std::bad_alloc when they can't be had.
    void assign(std::size_t size, std::uint8_t fill);
    // The first `size` bytes, no more than are held, are kept in the same memory.
    void shrink(std::size_t size) { size_ = size; }
    void release() noexcept;

    std::uint8_t* bytes() { return bytes_; }
    const std::uint8_t* bytes() const { return bytes_; }
    std::size_t size() const { return size_; }

   private:
    std::uint8_t* bytes_ = nullptr;
    std::size_t size_ = 0;
    std::size_t taken_ = 0;  // the bytes obtained, which are given back as one
  };

  raster_bytes data_;
  int width_ = 0;
  int height_ = 0;
};

// True when the rectangle from (x0, y0) to (x1, y1), both corners included, holds an ink pixel of
// `src`. An empty range (x1 < x0 or y1 < y0) holds none. The definition of a box's coverage.
bool contains_line(const bitmap& src, int x0, int y0, int x1, int y1);

// The any-ink reduction of `src` to w x h: ink (src's foreground) where the box a target pixel
// stands for holds ink, paper (its background) elsewhere; third colours count as paper. The result
// takes src's paper and ink. Refused with larger_than_drawing, no_pixels or target_no_memory. The
// boxes are exact by default; they used to be float_ratio's, which loses the last column or row where
// the float falls short, and float_ratio still gives those bytes.
result<bitmap> scale(const bitmap& src, int w, int h, box_bounds bounds = box_bounds::exact_ratio);

}  // namespace quarvel
