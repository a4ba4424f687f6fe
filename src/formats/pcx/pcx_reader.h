// The PCX reader: judges a file from its header before any memory is taken for its pixels, then
// walks its rows as runs of palette indices (a run source, as run_source.h describes), whatever the layout.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "quarvel/error.h"
#include "quarvel/image.h"
#include "quarvel/pcx.h"
#include "packed_row_runs.h"
#include "pcx_code_unit.h"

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
  // From data[at] on, a run that began before it still to yield `run_left` bytes of `run_value`.
  byte_source(std::span<const std::uint8_t> data, bool run_length, std::size_t at, std::int64_t run_left,
              std::uint8_t run_value)
      : in_(data.data() + std::min(at, data.size())), end_(data.data() + data.size()), run_length_(run_length),
        run_left_(run_left), value_(run_value) {}

  // Puts the next n decoded bytes at `out`, or drops them when `out` is null. Returns false when the
  // data ends first.
  bool take(std::uint8_t* out, std::int64_t n) {
    if (!run_length_) {  // stored bytes, as they stand
      if (end_ - in_ < n) return false;
      if (out != nullptr) std::copy_n(in_, n, out);
      in_ += n;
      return true;
    }
    // The state in locals while decoding, as a store to `out` could change the members for all the
    // compiler knows; the value in an int, as memset reads it (a byte read back as an int waits for
    // its store to complete).
    const std::uint8_t* in = in_;
    std::int64_t run_left = run_left_;
    int value = value_;
    const bool whole = expand(in, end_, run_left, value, out, n);
    in_ = in, run_left_ = run_left, value_ = static_cast<std::uint8_t>(value);
    return whole;
  }

  // The next n decoded bytes, followed by a word's worth more that can be read: stored bytes where
  // they lie when the data goes on that far, else decoded (or copied) into `buffer`, which has room
  // for n + 8. Null when the data ends first.
  const std::uint8_t* take_readable(std::uint8_t* buffer, std::int64_t n) {
    if (!run_length_ && end_ - in_ >= n + static_cast<std::int64_t>(sizeof(std::uint64_t))) {
      in_ += n;
      return in_ - n;
    }
    return take(buffer, n) ? buffer : nullptr;
  }

  // The most bytes that data of `size` bytes can yield: a count byte and its value make at most 63.
  static std::uint64_t most_bytes_in(std::size_t size, bool run_length) {
    return run_length ? std::uint64_t{size} / 2 * pcx_largest_read_count + size % 2 : size;
  }

 private:
  static bool expand(const std::uint8_t*& in, const std::uint8_t* end, std::int64_t& run_left, int& value,
                     std::uint8_t* out, std::int64_t n) {
    if (out != nullptr && run_left == 0) {
      // Whole units while a count's worth fits and a unit's two bytes can be read, without a branch
      // on which kind each is (which the data decides, unpredictably): its value stored a count's
      // worth, what lies past its length written again by what follows.
      const std::uint8_t* const last = in == end ? in : end - 1;  // a unit from before it has two bytes
      while (n > pcx_largest_read_count && in < last) {
        const code_unit unit = unit_at(in);
        std::memset(out, unit.value, pcx_largest_read_count + 1);
        in = unit.next;
        out += unit.count;
        n -= unit.count;
      }
    }
    while (n > 0) {
      if (run_left == 0) {
        if (in == end) return false;
        const code_unit unit = next_unit(in, end);
        if (unit.next == nullptr) return false;
        in = unit.next;
        if (unit.count == 1) {  // most often a byte of its own: stored at once
          if (out != nullptr) *out++ = unit.value;
          --n;
          continue;
        }
        run_left = unit.count;  // a count of 0 yields nothing
        value = unit.value;
        continue;
      }
      const std::int64_t k = std::min(n, run_left);
      if (out != nullptr) {
        // With room for a whole count's worth, one store of fixed size is quicker than a fill of k
        // bytes; what it writes past k is written again by what follows.
        if (n > pcx_largest_read_count) std::memset(out, value, pcx_largest_read_count + 1);
        else std::fill_n(out, k, static_cast<std::uint8_t>(value));
        out += k;
      }
      run_left -= k;
      n -= k;
    }
    return true;
  }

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

// Walks run-length coded data unit by unit from `from`, the first decoded byte of row `begin`,
// handing each stretch of decoded bytes that lies in one row to emit(y, byte_x, byte_count, value),
// `byte_x` counted from the row's start, padding included, up to row `end`. Returns false when the
// data ends before row `end`, true when it gets there or emit returned false.
template <typename Emit>
bool for_each_byte_run(const pcx_plan& plan, const stream_position& from, int begin, int end, Emit&& emit) {
  const std::uint8_t* in = plan.pixel_data.data() + std::min(from.next_unit, plan.pixel_data.size());
  const std::uint8_t* const data_end = plan.pixel_data.data() + plan.pixel_data.size();
  const std::int64_t stride = plan.line_stride;
  int y = begin;
  if (y >= end) return true;
  std::int64_t x = 0;  // decoded bytes of row y so far, padding included
  std::int64_t count = from.run_left;
  // As wide as a register: GCC spills the walk's state where it is inlined into a large visit, and
  // reloads a byte stored there as a word, which stalls (bench/NOTES.md).
  std::uint64_t value = from.run_value;
  while (true) {
    if (count > 0 && x + count < stride) {  // the common case: a run that ends inside the row
      if (!emit(y, x, count, static_cast<std::uint8_t>(value))) return true;
      x += count;
    } else {
      while (count > 0) {
        const std::int64_t taken = std::min(count, stride - x);
        if (!emit(y, x, taken, static_cast<std::uint8_t>(value))) return true;
        x += taken;
        count -= taken;
        if (x == stride) {
          x = 0;
          if (++y == end) return true;  // a run passing the last row's end stops there
        }
      }
    }
    if (in == data_end) return false;
    const code_unit unit = next_unit(in, data_end);
    if (unit.next == nullptr) return false;
    in = unit.next;
    count = unit.count;
    value = unit.value;
  }
}

// Which runs a walk may leave out or merge, for walks that need less than every run.
struct run_filter {
  int skip = -1;  // a value whose runs may be left out, all but the last pixel's; -1: none
  // With skip: runs of one value in one row may come as one stretch, from the first's start to the
  // last's end, when nothing but runs of skip no longer than merge_gap pixels lies between them; -1:
  // never; any_gap (packed_row_runs.h) for walks that need only the columns each value spans.
  std::int64_t merge_gap = -1;
};

// walk_rows in a layout of Planes scan lines of Bits-bit fields.
template <int Bits, int Planes, typename Visit>
bool walk_packed_rows(const pcx_plan& plan, byte_source& source, int begin, int end, run_filter filter,
                      Visit& visit) {
  const std::int64_t stride = plan.line_stride;
  const std::int64_t row_bytes = stride * Planes;
  std::vector<std::uint8_t> lines(static_cast<std::size_t>(row_bytes) + sizeof(std::uint64_t));
  for (int y = begin; y < end; ++y) {
    const std::uint8_t* row = source.take_readable(lines.data(), row_bytes);
    if (row == nullptr) return false;
    const packed_row<Bits, Planes> runs(row, stride, plan.width());
    if (!(filter.skip < 0 ? runs.visit_runs(y, visit) : runs.visit_runs_off_paper(y, filter.skip, filter.merge_gap, visit))) {
      return true;
    }
  }
  return true;
}

// Calls visit(y, x_begin, x_end, value) for each stretch of equal pixels in rows begin to end, as
// for_each_run does, `source` at the first decoded byte of row `begin`: each row's scan lines taken
// where they lie in stored data, else decoded into one buffer, and their runs found a word at a
// time. With the filter's skip, only the runs of other values, merged as it allows (the last pixel
// is left to the caller). Returns false when the data ends before row `end`. The layout is one with
// palette indices.
template <typename Visit>
bool walk_rows(const pcx_plan& plan, byte_source& source, int begin, int end, run_filter filter, Visit&& visit) {
  switch (plan.layout.planes) {
    case 2: return walk_packed_rows<1, 2>(plan, source, begin, end, filter, visit);
    case 3: return walk_packed_rows<1, 3>(plan, source, begin, end, filter, visit);
    case 4: return walk_packed_rows<1, 4>(plan, source, begin, end, filter, visit);
    default: break;
  }
  switch (plan.layout.bits_per_pixel) {
    case 1: return walk_packed_rows<1, 1>(plan, source, begin, end, filter, visit);
    case 2: return walk_packed_rows<2, 1>(plan, source, begin, end, filter, visit);
    case 4: return walk_packed_rows<4, 1>(plan, source, begin, end, filter, visit);
    default: return walk_packed_rows<8, 1>(plan, source, begin, end, filter, visit);
  }
}

// An emit of decoded 8-bit bytes (y, byte_x, byte_count, value) that visits them as pixels, the
// padding after a row's `width` pixels dropped; it holds a copy of visit (run_source.h).
template <typename Visit>
auto pixels_of_bytes(std::int64_t width, const Visit& visit) {
  return [width, visit](int y, std::int64_t x, std::int64_t n, std::uint8_t value) {
    return x >= width || visit(y, x, std::min(x + n, width), value);
  };
}

// Visits the runs of equal fields in copies of a byte of Bits-bit pixels that begin at pixel p and
// end at pixels_end, each copy cut where its fields change (field_run_starts).
template <int Bits, typename Visit>
bool visit_field_runs(int y, std::int64_t p, std::int64_t pixels_end, std::uint8_t byte, Visit&& visit) {
  constexpr int fields = 8 / Bits;
  for (; p < pixels_end; p += fields) {
    int run_field = 0;
    std::int64_t run_begin = p;
    for (unsigned rest = field_run_starts<Bits>[byte]; rest != 0; rest &= rest - 1) {
      const int i = std::countr_zero(rest);
      const std::int64_t run_end = p + i;
      if (run_end >= pixels_end) break;
      if (!visit(y, run_begin, run_end, field_of<Bits>(byte, run_field))) return false;
      run_begin = run_end;
      run_field = i;
    }
    if (!visit(y, run_begin, std::min(p + fields, pixels_end), field_of<Bits>(byte, run_field))) return false;
  }
  return true;
}

// Calls walk(std::integral_constant<int, Bits>) for the plan's fields of 1, 2 or 4 bits.
template <typename Walk>
bool with_field_bits(const pcx_plan& plan, Walk&& walk) {
  switch (plan.layout.bits_per_pixel) {
    case 1: return walk(std::integral_constant<int, 1>());
    case 2: return walk(std::integral_constant<int, 2>());
    default: return walk(std::integral_constant<int, 4>());
  }
}

// The runs of run-length coded rows of one plane, every unit walked, without expanding the pixels
// of a uniform run. Below 8 bits a byte is several pixels: a run of a byte of one value is a run of
// pixels, a copy of another byte is cut where its fields change.
template <typename Visit>
bool for_each_coded_run(const pcx_plan& plan, const stream_position& from, int begin, int end, Visit&& visit) {
  const std::int64_t width = plan.width();
  if (plan.layout.bits_per_pixel == 8) {
    return for_each_byte_run(plan, from, begin, end, pixels_of_bytes(width, visit));
  }
  return with_field_bits(plan, [&](auto bits) {
    constexpr int fields = 8 / bits;
    return for_each_byte_run(plan, from, begin, end, [&](int y, std::int64_t x, std::int64_t n, std::uint8_t value) {
      const std::int64_t pixels_end = std::min((x + n) * fields, width);
      if (field_run_starts<bits>[value] == 0) {
        return x * fields >= pixels_end || visit(y, x * fields, pixels_end, field_of<bits>(value, 0));
      }
      return visit_field_runs<bits>(y, x * fields, pixels_end, value, visit);
    });
  });
}

// Whether the plan's rows can be walked a code unit at a time (run-length coded rows of one plane),
// rather than a row at a time (walk_rows).
inline bool walked_by_units(const pcx_plan& plan) { return plan.run_length() && plan.layout.planes == 1; }

// The plan's decoded bytes from `from` on.
inline byte_source bytes_from(const pcx_plan& plan, const stream_position& from) {
  return byte_source(plan.pixel_data, plan.run_length(), from.next_unit, from.run_left, from.run_value);
}

// Calls visit(y, x_begin, x_end, value) for each stretch of equal pixels in rows begin to end, the
// data read from `from` (the first decoded byte of row `begin`), in raster order, stretches never
// crossing a row end, until visit returns false. Returns false when the pixel data ends before row
// `end`. Run-length coded rows of one plane are walked run by run (for_each_coded_run), the other
// layouts a row at a time (walk_rows): the plain walk, which hands on every run.
template <typename Visit>
bool for_each_run_in(const pcx_plan& plan, const stream_position& from, int begin, int end, Visit&& visit) {
  if (walked_by_units(plan)) return for_each_coded_run(plan, from, begin, end, visit);
  byte_source source = bytes_from(plan, from);
  return walk_rows(plan, source, begin, end, {}, visit);
}

// The whole image, as a run source (run_source.h).
template <typename Visit>
bool for_each_run(const pcx_plan& plan, Visit&& visit) {
  return for_each_run_in(plan, {}, 0, plan.height(), visit);
}

}  // namespace quarvel
