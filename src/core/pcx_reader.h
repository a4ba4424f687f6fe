// The PCX reader: judges a file from its header before any memory is taken for its pixels, then
// walks its rows as runs of palette indices (a run source, as runs.h describes), whatever the layout.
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
#include "row_runs.h"
#include "stream_chunks.h"
#include "unit_blocks.h"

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
      while (n > pcx_largest_read_count && end - in >= 2) {
        const std::uint8_t code = in[0];
        const bool run = (code & pcx_run_flag) == pcx_run_flag;
        const std::int64_t count = run ? code & pcx_largest_read_count : 1;
        std::memset(out, in[run ? 1 : 0], pcx_largest_read_count + 1);
        in += run ? 2 : 1;
        out += count;
        n -= count;
      }
    }
    while (n > 0) {
      if (run_left == 0) {
        if (in == end) return false;
        const std::uint8_t code = *in++;
        if ((code & pcx_run_flag) != pcx_run_flag) {  // a pixel of its own
          if (out != nullptr) *out++ = code;
          --n;
          continue;
        }
        if (in == end) return false;
        run_left = code & pcx_largest_read_count;  // a count of 0 yields nothing
        value = *in++;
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
  // reloads a byte stored there as a word, which stalls (half of the first pass in 4-bit data).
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
    value = *in++;
    count = 1;
    if ((value & pcx_run_flag) == pcx_run_flag) {
      if (in == data_end) return false;
      count = value & pcx_largest_read_count;
      value = *in++;
    }
  }
}

// Which runs a walk may leave out or merge, for walks that need less than every run.
struct run_filter {
  int skip = -1;  // a value whose runs may be left out, all but the last pixel's; -1: none
  // With skip: runs of one value in one row may come as one stretch, from the first's start to the
  // last's end, when nothing but runs of skip no longer than merge_gap pixels lies between them; -1:
  // never; any_gap (row_runs.h) for walks that need only the columns each value spans.
  std::int64_t merge_gap = -1;
};

// A band's decoded bytes cut at row ends and handed to emit(y, byte_x, byte_count, value), by
// their offsets from `origin`, a place in the band's first row. The vector walk holds it by value,
// so that the row it is at stays in registers: references to it were reloaded after every store of
// the marking.
template <typename Emit>
class row_cutter {
 public:
  row_cutter(const Emit& emit, int begin, std::int64_t stride, std::int64_t origin)
      : emit_(emit), y_(begin), stride_(stride), row_start_(-origin) {}

  // The n bytes from `at` on; they end by the band's end.
  bool operator()(std::int64_t at, std::int64_t n, std::uint8_t value) {
    move_to_row_of(at);
    if (at + n - row_start_ <= stride_) return emit_(y_, at - row_start_, n, value);  // most units
    while (true) {
      const std::int64_t x = at - row_start_;
      const std::int64_t taken = std::min(n, stride_ - x);
      if (!emit_(y_, x, taken, value)) return false;
      if ((n -= taken) == 0) return true;
      at += taken;
      ++y_;
      row_start_ += stride_;
    }
  }

  // The bytes from `at` to `stretch_end`, which begin with `first` and end with `last`, as one
  // stretch, when they end by the row's first `row_bytes`: emit(y, byte_x, byte_count, first, last)
  // where they differ.
  merged take_stretch(std::int64_t at, std::int64_t stretch_end, std::uint8_t first, std::uint8_t last,
                      std::int64_t row_bytes) {
    move_to_row_of(at);
    if (stretch_end - row_start_ > row_bytes) return merged::no;
    const std::int64_t x = at - row_start_, n = stretch_end - at;
    if constexpr (std::is_invocable_v<Emit&, int, std::int64_t, std::int64_t, std::uint8_t, std::uint8_t>) {
      if (first != last) return emit_(y_, x, n, first, last) ? merged::taken : merged::stop;
    }
    return emit_(y_, x, n, first) ? merged::taken : merged::stop;
  }

 private:
  void move_to_row_of(std::int64_t at) {
    if (at - row_start_ >= stride_) {
      const std::int64_t rows = (at - row_start_) / stride_;
      y_ += static_cast<int>(rows);
      row_start_ += rows * stride_;
    }
  }

  Emit emit_;
  int y_;
  std::int64_t stride_;
  std::int64_t row_start_;  // of row y_, as an offset from origin
};

// Which units of a block in one row for_each_shown_byte_run takes as one stretch: those of one
// kind(value), -1 for a value never taken so, where a kind is one value (8-bit rows), where it may
// be several (bytes whose fields other than the paper hold one value), or where every value but the
// paper's is of one (1-bit rows).
enum class kinds { one_value, many_values, one_kind };

template <typename Cutter, typename Kind, kinds Kinds>
struct block_merge {
  Kind kind;
  std::int64_t whole_bytes;  // of a row, those that hold nothing but pixels: a stretch ends by them

  merged operator()(Cutter& cut, std::int64_t at, std::int64_t stretch_end, std::uint8_t first,
                    std::uint8_t last) const {
    return kind(first) >= 0 ? cut.take_stretch(at, stretch_end, first, last, whole_bytes) : merged::no;
  }

  bool of_one_kind(const shown_block& block) const
    requires(Kinds != kinds::one_value)
  {
    if constexpr (Kinds == kinds::one_kind) return true;
    const int first = kind(block.data[std::countr_zero(block.shown)]);
    for (std::uint64_t rest = block.shown & ~block.same; rest != 0; rest &= rest - 1) {
      if (kind(block.data[std::countr_zero(rest)]) != first) return false;
    }
    return first >= 0;
  }
};

// for_each_byte_run, leaving out the stretches of `skip` (the paper, most of a drawing): the data
// walked a vector block at a time (unit_blocks.h), and only the units of other values handed on;
// a block's units in one row as one stretch where they are of one kind (block_merge).
template <kinds Kinds, typename Kind, typename Emit>
bool for_each_shown_byte_run(const pcx_plan& plan, const stream_position& from, int begin, int end,
                             std::uint8_t skip, Kind kind, Emit&& emit) {
  if (begin >= end) return true;
  const std::int64_t stride = plan.line_stride;
  const std::int64_t limit = std::int64_t{end - begin} * stride;  // the band's decoded bytes
  const std::int64_t carried = std::min(from.run_left, limit);
  using cutter_type = row_cutter<std::remove_cvref_t<Emit>>;
  if (carried > 0 && from.run_value != skip && !cutter_type(emit, begin, stride, 0)(0, carried, from.run_value)) {
    return true;
  }
  if (carried == limit) return true;
  const std::span<const std::uint8_t> data = plan.pixel_data.subspan(std::min(from.next_unit, plan.pixel_data.size()));
  // The walk's offsets begin after the carried run.
  const cutter_type cutter(emit, begin, stride, carried);
  // The padding after a row's pixels, whatever it holds, widens nothing.
  const block_merge<cutter_type, Kind, Kinds> merge_block{
      kind, std::int64_t{plan.width()} * plan.layout.bits_per_pixel / 8};
  const walk_stop stop = walk_units(data, limit - carried, skip, cutter, merge_block);
  if (stop.stopped) return true;
  // The walk stops before the unit that passes the band's end, or one the data cuts short.
  const std::int64_t reached = carried + stop.offset;
  if (reached == limit) return true;
  const int value = unit_value(stop.next, data.data() + data.size());
  if (value < 0) return false;
  if (value != skip) cutter_type{cutter}(stop.offset, limit - reached, static_cast<std::uint8_t>(value));
  return true;
}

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
    if (!(filter.skip < 0 ? runs.visit_runs(y, visit) : runs.visit_shown_runs(y, filter.skip, filter.merge_gap, visit))) {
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
// padding after a row's `width` pixels dropped; it holds a copy of visit (runs.h).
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

// An emit of decoded bytes of Bits-bit fields (y, byte_x, byte_count, value) for for_each_shown_run
// where any gap is merged, `others` the fields of each byte that are not `skip`: a copy of a byte or
// a run of copies whose other fields hold one value yields one stretch of it, from the first of them
// to the last's end; the copies of a byte of more values are cut where their fields change. It holds
// a copy of visit (runs.h).
template <int Bits, typename HandOn>
class shown_fields {
 public:
  shown_fields(const fields_other_than<Bits>& others, int skip, std::int64_t width, const HandOn& hand_on)
      : others_(others), skip_(skip), width_(width), hand_on_(hand_on) {}

  bool operator()(int y, std::int64_t x, std::int64_t n, std::uint8_t byte) const {
    const where& in = others_.of[byte];
    const std::int64_t p = x * fields;
    const std::int64_t pixels_end = std::min((x + n) * fields, width_);
    if (in.shown == 0 || p >= pixels_end) return true;
    if (in.value < 0) {
      const auto hand_on_shown = [this](int row, std::int64_t from, std::int64_t to, int value) {
        return value == skip_ || hand_on_(row, from, to, value);
      };
      return visit_field_runs<Bits>(y, p, pixels_end, byte, hand_on_shown);
    }
    // The last copy's pixels end at pixels_end, the fields after them padding.
    const std::int64_t last_byte = (pixels_end - 1) / fields;
    const auto tail = static_cast<std::uint8_t>(in.shown & (0xFF00 >> (pixels_end - last_byte * fields)));
    std::int64_t last_end = last_byte * fields + 8 - std::countr_zero(tail);
    if (tail == 0 && last_byte == x) return true;
    if (tail == 0) last_end = (last_byte - 1) * fields + in.last + 1;
    return hand_on_(y, p + in.first, last_end, in.value);
  }

  // A stretch of n bytes that holds nothing but pixels, from a byte `first` to a byte `last` whose
  // other fields hold one value, as every byte between does or holds none.
  bool operator()(int y, std::int64_t x, std::int64_t n, std::uint8_t first, std::uint8_t last) const {
    const where& in = others_.of[first];
    return hand_on_(y, x * fields + in.first, (x + n - 1) * fields + others_.of[last].last + 1, in.value);
  }

 private:
  static constexpr int fields = 8 / Bits;
  using where = typename fields_other_than<Bits>::where;

  const fields_other_than<Bits>& others_;
  int skip_;
  std::int64_t width_;
  HandOn hand_on_;
};

// The runs of rows begin to end but those of the filter's skip, merged as it allows, and the last
// pixel's, always. Run-length coded rows of one plane by the vector walk over bytes of the paper:
// 8-bit rows with a block's units of one value merged when any gap may be; rows of 1, 2 and 4 bits
// where any gap may be merged with a block's units whose fields other than the paper hold one value
// merged, and a copy of a byte or a run of copies yielding one stretch (shown_fields). The others a
// row at a time (walk_rows).
template <typename Visit>
bool for_each_shown_run(const pcx_plan& plan, const stream_position& from, int begin, int end, run_filter filter,
                        Visit&& visit) {
  const std::int64_t width = plan.width();
  bool last_seen = false, stopped = false;
  // A copy of visit (runs.h), as the walks below hold their emits by value.
  const auto hand_on = [&last_seen, &stopped, end, width, visit](int y, std::int64_t x, std::int64_t x_end, int value) {
    last_seen = y == end - 1 && x_end == width;
    stopped = !visit(y, x, x_end, value);
    return !stopped;
  };
  // Rows of 1, 2 and 4 bits where not every gap may be merged (which no pass asks for), or whose skip
  // no field can hold, are walked a row at a time.
  const int bits = plan.layout.bits_per_pixel;
  const int largest = (1 << bits) - 1;
  const bool by_rows = bits != 8 && (filter.merge_gap != any_gap || filter.skip > largest);
  bool whole;
  if (!walked_by_units(plan) || by_rows) {
    byte_source source = bytes_from(plan, from);
    whole = walk_rows(plan, source, begin, end, filter, hand_on);
  } else if (bits == 8) {
    const bool merge = filter.merge_gap == any_gap;
    whole = for_each_shown_byte_run<kinds::one_value>(
        plan, from, begin, end, static_cast<std::uint8_t>(filter.skip),
        [merge](std::uint8_t value) { return merge ? int{value} : -1; }, pixels_of_bytes(width, hand_on));
  } else {
    whole = with_field_bits(plan, [&](auto field_bits) {
      const fields_other_than<field_bits> others(filter.skip);
      const shown_fields<field_bits, decltype(hand_on)> emit(others, filter.skip, width, hand_on);
      const auto paper_byte = static_cast<std::uint8_t>(filter.skip * (0xFF / largest));  // in every field
      constexpr kinds of_bytes = field_bits == 1 ? kinds::one_kind : kinds::many_values;
      return for_each_shown_byte_run<of_bytes>(plan, from, begin, end, paper_byte,
                                               [&others](std::uint8_t value) { return int{others.of[value].value}; },
                                               emit);
    });
  }
  if (!whole) return false;
  if (!stopped && !last_seen && begin < end) visit(end - 1, width - 1, width, filter.skip);
  return true;
}

// Calls visit(y, x_begin, x_end, value) for each stretch of equal pixels in rows begin to end, the
// data read from `from` (the first decoded byte of row `begin`), in raster order, stretches never
// crossing a row end, until visit returns false. Returns false when the pixel data ends before row
// `end`. Runs may be left out or merged as `filter` allows (for_each_shown_run): a walk that needs
// only the other values passes over the paper faster. Without, run-length coded rows of one plane
// are walked run by run (for_each_coded_run), the other layouts a row at a time (walk_rows).
template <typename Visit>
bool for_each_run_in(const pcx_plan& plan, const stream_position& from, int begin, int end, run_filter filter,
                     Visit&& visit) {
  if (filter.skip >= 0) return for_each_shown_run(plan, from, begin, end, filter, visit);
  if (walked_by_units(plan)) return for_each_coded_run(plan, from, begin, end, visit);
  byte_source source = bytes_from(plan, from);
  return walk_rows(plan, source, begin, end, {}, visit);
}

// The whole image, as a run source (runs.h).
template <typename Visit>
bool for_each_run(const pcx_plan& plan, Visit&& visit) {
  return for_each_run_in(plan, {}, 0, plan.height(), {}, visit);
}

// Rows begin to end of a plan as a run source, its data read from `from`, the first decoded byte of
// row `begin`: a band of the rows, which several threads walk at once. Runs may be left out or
// merged as `filter` allows (for_each_run_in).
struct pcx_rows {
  const pcx_plan& plan;
  stream_position from;
  int begin;
  int end;
  run_filter filter;
};

template <typename Visit>
bool for_each_run(const pcx_rows& rows, Visit&& visit) {
  return for_each_run_in(rows.plan, rows.from, rows.begin, rows.end, rows.filter, visit);
}

}  // namespace quarvel
