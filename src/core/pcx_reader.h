// The PCX reader: judges a file from its header before any memory is taken for its pixels, then
// walks its rows as runs of palette indices (a run source, as runs.h describes), whatever the layout.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "quarvel/error.h"
#include "quarvel/image.h"
#include "quarvel/pcx.h"

namespace quarvel {

// Where a file's parts lie and how its rows are stored, once its header has been judged.
struct pcx_plan {
  PCX_header header;
  pcx_layout layout;
  std::int64_t line_stride;                 // decoded bytes of one plane's scan line, padding included
  std::span<const std::uint8_t> pixel_data; // from the header to the palette (or the end)
  PCX_palette palette;                      // the 256-colour block in the 8-bit layout; else zeros

  int width() const { return header.width(); }
  int height() const { return header.height(); }
  bool run_length() const { return header.encoding == pcx_run_length; }
};

// Reads the header and judges it against the whole file: what it is, whether its parts fit in the
// file, and whether its pixel data could possibly fill the image. The plan refers to `file`. The
// layout of 8-bit samples in 3 planes is refused with true_colour unless `true_colour_too`; such a
// plan is read through true_colour_source, never run by run.
result<pcx_plan> plan_decoding(std::span<const std::uint8_t> file, bool true_colour_too = false);

// The colours of a palette plan's indices, 256 of them: the 8-bit layout's palette block; black
// and white for 1 bit, as other readers take it whatever its Colormap says; the header's Colormap
// for the others, black past its 16 entries.
std::vector<rgba> palette_colours(const pcx_plan& plan);

// The header's HDpi and VDpi, when both are set.
resolution density_of(const PCX_header& header);

// Decoded bytes from the pixel data, run-length coded or stored as they are. A run may continue
// into the next request, as runs cross scan lines and rows.
class byte_source {
 public:
  byte_source(std::span<const std::uint8_t> data, bool run_length)
      : in_(data.data()), end_(data.data() + data.size()), run_length_(run_length) {}

  // Puts the next n decoded bytes at `out`, or drops them when `out` is null. Returns false when the
  // data ends first.
  bool take(std::uint8_t* out, std::int64_t n) {
    if (!run_length_) {  // stored bytes, as they stand
      if (end_ - in_ < n) return false;
      if (out != nullptr) std::copy_n(in_, n, out);
      in_ += n;
      return true;
    }
    while (n > 0) {
      if (run_left_ == 0) {
        if (in_ == end_) return false;
        const std::uint8_t code = *in_++;
        if ((code & pcx_run_flag) != pcx_run_flag) {  // a pixel of its own
          if (out != nullptr) *out++ = code;
          --n;
          continue;
        }
        if (in_ == end_) return false;
        run_left_ = code & pcx_largest_read_count;  // a count of 0 yields nothing
        value_ = *in_++;
        continue;
      }
      const std::int64_t k = std::min(n, run_left_);
      if (out != nullptr) {
        // With room for a whole count's worth, one store of fixed size is quicker than a fill of k
        // bytes; what it writes past k is written again by what follows.
        if (n > pcx_largest_read_count) std::memset(out, value_, pcx_largest_read_count + 1);
        else std::fill_n(out, k, value_);
        out += k;
      }
      run_left_ -= k;
      n -= k;
    }
    return true;
  }

  // The most bytes that data of `size` bytes can yield: a count byte and its value make at most 63.
  static std::uint64_t most_bytes_in(std::size_t size, bool run_length) {
    return run_length ? std::uint64_t{size} / 2 * pcx_largest_read_count + size % 2 : size;
  }

 private:
  const std::uint8_t* in_;
  const std::uint8_t* end_;
  bool run_length_;
  std::int64_t run_left_ = 0;
  std::uint8_t value_ = 0;
};

// The rows of a file one at a time, each pixel as its palette index, padding dropped.
class row_reader {
 public:
  explicit row_reader(const pcx_plan& plan);

  // Decodes the next row into `row`, `width` bytes. Returns false when the pixel data ends first.
  bool next(std::uint8_t* row);

 private:
  const pcx_plan& plan_;
  byte_source source_;
  std::vector<std::uint8_t> lines_;  // a row's scan lines, plane after plane (sub-byte layouts)
};

// Walks run-length coded data unit by unit, handing each stretch of decoded bytes that lies in one
// row to emit(y, byte_x, byte_count, value), `byte_x` counted from the row's start, padding included.
// Returns false when the data ends before the last row, true when it is whole or emit returned false.
template <typename Emit>
bool for_each_byte_run(const pcx_plan& plan, Emit&& emit) {
  const std::uint8_t* in = plan.pixel_data.data();
  const std::uint8_t* const end = in + plan.pixel_data.size();
  const std::int64_t stride = plan.line_stride;
  const int height = plan.height();
  int y = 0;
  std::int64_t x = 0;  // decoded bytes of row y so far, padding included
  while (true) {
    if (in == end) return false;
    std::uint8_t value = *in++;
    std::int64_t count = 1;
    if ((value & pcx_run_flag) == pcx_run_flag) {
      if (in == end) return false;
      count = value & pcx_largest_read_count;
      value = *in++;
    }
    if (count > 0 && x + count < stride) {  // the common case: a run that ends inside the row
      if (!emit(y, x, count, value)) return true;
      x += count;
      continue;
    }
    while (count > 0) {
      const std::int64_t taken = std::min(count, stride - x);
      if (!emit(y, x, taken, value)) return true;
      x += taken;
      count -= taken;
      if (x == stride) {
        x = 0;
        if (++y == height) return true;  // a run passing the end of the raster stops there
      }
    }
  }
}

// Calls visit(y, x_begin, x_end, value) for each stretch of equal pixels in each row, in raster
// order, stretches never crossing a row end, until visit returns false. Returns false when the pixel
// data ends before the last row. Run-length coded 8-bit and 1-bit files are walked run by run
// without expanding the pixels of a uniform run; the other layouts a row at a time.
template <typename Visit>
bool for_each_run(const pcx_plan& plan, Visit&& visit) {
  const std::int64_t width = plan.width();
  const int height = plan.height();
  if (plan.layout.bits_per_pixel == 8 && plan.run_length()) {
    return for_each_byte_run(plan, [&](int y, std::int64_t x, std::int64_t n, std::uint8_t value) {
      return x >= width || visit(y, x, std::min(x + n, width), value);
    });
  }
  if (plan.layout.index_bits() == 1 && plan.run_length()) {
    // Each byte is eight pixels, the leftmost in the high bit: a run of 0x00 or 0xFF is a run of
    // pixels; another byte is taken bit by bit.
    return for_each_byte_run(plan, [&](int y, std::int64_t x, std::int64_t n, std::uint8_t value) {
      const std::int64_t pixels_end = std::min((x + n) * 8, width);
      std::int64_t p = x * 8;
      if (value == 0x00 || value == 0xFF) return p >= pixels_end || visit(y, p, pixels_end, value & 1);
      while (p < pixels_end) {
        const int bit = (value >> (7 - p % 8)) & 1;
        std::int64_t q = p + 1;
        while (q < pixels_end && ((value >> (7 - q % 8)) & 1) == bit) ++q;
        if (!visit(y, p, q, bit)) return false;
        p = q;
      }
      return true;
    });
  }
  row_reader rows(plan);
  std::vector<std::uint8_t> row(static_cast<std::size_t>(width));
  for (int y = 0; y < height; ++y) {
    if (!rows.next(row.data())) return false;
    for (std::int64_t x = 0; x < width;) {
      const std::uint8_t value = row[static_cast<std::size_t>(x)];
      std::int64_t x_end = x + 1;
      while (x_end < width && row[static_cast<std::size_t>(x_end)] == value) ++x_end;
      if (!visit(y, x, x_end, value)) return true;
      x = x_end;
    }
  }
  return true;
}

}  // namespace quarvel
