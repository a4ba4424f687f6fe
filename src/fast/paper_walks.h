// The walks over a palette PCX file's rows that pass over the paper: run-length coded rows of one
// plane a vector block at a time (unit_blocks.h), handing on only the units of other values, and
// bands of rows as run sources that leave out or merge the paper's runs as a pass allows.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <span>
#include <type_traits>

#include "packed_row_runs.h"
#include "pcx_reader.h"
#include "row_cursor.h"
#include "unit_blocks.h"
#include "walk_choice.h"

namespace quarvel {

// A band's decoded bytes cut at row ends and handed to emit(y, byte_x, byte_count, value), by
// their offsets from `origin`, a place in the band's first row. The vector walk holds it by value,
// so that the row it is at stays in registers: references to it were reloaded after every store of
// the marking.
template <typename Emit>
class row_cutter {
 public:
  row_cutter(const Emit& emit, int begin, std::int64_t stride, std::int64_t origin)
      : emit_(emit), row_(begin, -origin, stride) {}

  // The n bytes from `at` on; they end by the band's end.
  bool operator()(std::int64_t at, std::int64_t n, std::uint8_t value) {
    row_.move_to(at);
    if (at + n <= row_.end()) return emit_(row_.y(), at - row_.start(), n, value);  // most units
    while (true) {
      const std::int64_t x = at - row_.start();
      const std::int64_t taken = std::min(n, row_.stride() - x);
      if (!emit_(row_.y(), x, taken, value)) return false;
      if ((n -= taken) == 0) return true;
      at += taken;
      row_.next_row();
    }
  }

  // The bytes from `at` to `stretch_end`, which begin with `first` and end with `last`, as one
  // stretch, when they end by the row's first `row_bytes`: emit(y, byte_x, byte_count, first, last)
  // where they differ.
  merged take_stretch(std::int64_t at, std::int64_t stretch_end, std::uint8_t first, std::uint8_t last,
                      std::int64_t row_bytes) {
    row_.move_to(at);
    if (stretch_end - row_.start() > row_bytes) return merged::no;
    const std::int64_t x = at - row_.start(), n = stretch_end - at;
    if constexpr (std::is_invocable_v<Emit&, int, std::int64_t, std::int64_t, std::uint8_t, std::uint8_t>) {
      if (first != last) return emit_(row_.y(), x, n, first, last) ? merged::taken : merged::stop;
    }
    return emit_(row_.y(), x, n, first) ? merged::taken : merged::stop;
  }

 private:
  Emit emit_;
  row_cursor row_;  // the row walked, its start an offset from origin
};

// Which units of a block in one row for_each_byte_run_off_paper takes as one stretch: those of one
// kind(value), -1 for a value never taken so, where a kind is one value (8-bit rows), where it may
// be several (bytes whose fields other than the paper hold one value), or where every value but the
// paper's is of one (1-bit rows).
enum class unit_kinds { each_value, by_other_fields, all_but_paper };

template <typename Cutter, typename Kind, unit_kinds Kinds>
struct block_merge {
  Kind kind;
  std::int64_t whole_bytes;  // of a row, those that hold nothing but pixels: a stretch ends by them

  merged operator()(Cutter& cut, std::int64_t at, std::int64_t stretch_end, std::uint8_t first,
                    std::uint8_t last) const {
    return kind(first) >= 0 ? cut.take_stretch(at, stretch_end, first, last, whole_bytes) : merged::no;
  }

  bool of_one_kind(const block_off_paper& block) const
    requires(Kinds != unit_kinds::each_value)
  {
    if constexpr (Kinds == unit_kinds::all_but_paper) return true;
    const int first = kind(block.data[std::countr_zero(block.off_paper)]);
    for (std::uint64_t rest = block.off_paper & ~block.same; rest != 0; rest &= rest - 1) {
      if (kind(block.data[std::countr_zero(rest)]) != first) return false;
    }
    return first >= 0;
  }
};

// for_each_byte_run, leaving out the stretches of `skip` (the paper, most of a drawing): the data
// walked a vector block at a time (unit_blocks.h), and only the units of other values handed on;
// a block's units in one row as one stretch where they are of one kind (block_merge).
template <unit_kinds Kinds, typename Kind, typename Emit>
bool for_each_byte_run_off_paper(const pcx_plan& plan, const stream_position& from, int begin, int end,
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

// An emit of decoded bytes of Bits-bit fields (y, byte_x, byte_count, value) for for_each_run_off_paper
// where any gap is merged, `others` the fields of each byte that are not `skip`: a copy of a byte or
// a run of copies whose other fields hold one value yields one stretch of it, from the first of them
// to the last's end; the copies of a byte of more values are cut where their fields change. It holds
// a copy of visit (run_source.h).
template <int Bits, typename HandOn>
class fields_off_paper {
 public:
  fields_off_paper(const fields_other_than<Bits>& others, int skip, std::int64_t width, const HandOn& hand_on)
      : others_(others), skip_(skip), width_(width), hand_on_(hand_on) {}

  bool operator()(int y, std::int64_t x, std::int64_t n, std::uint8_t byte) const {
    const where& in = others_.of[byte];
    const std::int64_t p = x * fields;
    const std::int64_t pixels_end = std::min((x + n) * fields, width_);
    if (in.mask == 0 || p >= pixels_end) return true;
    if (in.value < 0) {
      const auto hand_on_off_paper = [this](int row, std::int64_t from, std::int64_t to, int value) {
        return value == skip_ || hand_on_(row, from, to, value);
      };
      return visit_field_runs<Bits>(y, p, pixels_end, byte, hand_on_off_paper);
    }
    // The last copy's pixels end at pixels_end, the fields after them padding.
    const std::int64_t last_byte = (pixels_end - 1) / fields;
    const auto tail = static_cast<std::uint8_t>(in.mask & (0xFF00 >> (pixels_end - last_byte * fields)));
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
// pixel's, always, by the walk `how` (off_paper_walk): a row at a time (walk_rows), or the vector
// walk over units of the paper: 8-bit rows with a block's units of one value merged when any gap
// may be; rows of 1, 2 and 4 bits, where any gap may be merged, with a block's units whose fields
// other than the paper hold one value merged, and a copy of a byte or a run of copies yielding one
// stretch (fields_off_paper).
template <typename Visit>
bool for_each_run_off_paper(const pcx_plan& plan, const stream_position& from, int begin, int end,
                            run_filter filter, walk how, Visit&& visit) {
  const std::int64_t width = plan.width();
  bool last_seen = false, stopped = false;
  // A copy of visit (run_source.h), as the walks below hold their emits by value.
  const auto hand_on = [&last_seen, &stopped, end, width, visit](int y, std::int64_t x, std::int64_t x_end, int value) {
    last_seen = y == end - 1 && x_end == width;
    stopped = !visit(y, x, x_end, value);
    return !stopped;
  };
  const int bits = plan.layout.bits_per_pixel;
  bool whole;
  if (how == walk::rows_off_paper) {
    byte_source source = bytes_from(plan, from);
    whole = walk_rows(plan, source, begin, end, filter, hand_on);
  } else if (bits == 8) {
    const bool merge = filter.merge_gap == any_gap;
    whole = for_each_byte_run_off_paper<unit_kinds::each_value>(
        plan, from, begin, end, static_cast<std::uint8_t>(filter.skip),
        [merge](std::uint8_t value) { return merge ? int{value} : -1; }, pixels_of_bytes(width, hand_on));
  } else {
    whole = with_field_bits(plan, [&](auto field_bits) {
      const fields_other_than<field_bits> others(filter.skip);
      const fields_off_paper<field_bits, decltype(hand_on)> emit(others, filter.skip, width, hand_on);
      const std::uint8_t paper_byte = byte_of_fields(filter.skip, bits);
      constexpr unit_kinds of_bytes = field_bits == 1 ? unit_kinds::all_but_paper : unit_kinds::by_other_fields;
      return for_each_byte_run_off_paper<of_bytes>(plan, from, begin, end, paper_byte,
                                               [&others](std::uint8_t value) { return int{others.of[value].value}; },
                                               emit);
    });
  }
  if (!whole) return false;
  if (!stopped && !last_seen && begin < end) visit(end - 1, width - 1, width, filter.skip);
  return true;
}

// Rows begin to end of a plan as a run source, its data read from `from`, the first decoded byte of
// row `begin`: a band of the rows, which several threads walk at once, by the walk chosen for it
// (walk_choice.h), leaving out or merging the runs of the paper as `filter` allows.
struct pcx_rows {
  const pcx_plan& plan;
  stream_position from;
  int begin;
  int end;
  run_filter filter{};
  walk how = walk::plain;
};

template <typename Visit>
bool for_each_run(const pcx_rows& rows, Visit&& visit) {
  if (rows.how == walk::plain) return for_each_run_in(rows.plan, rows.from, rows.begin, rows.end, visit);
  return for_each_run_off_paper(rows.plan, rows.from, rows.begin, rows.end, rows.filter, rows.how, visit);
}

}  // namespace quarvel
