#include "bands.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "field_marking.h"
#include "team.h"
#include "unit_blocks.h"

namespace quarvel {

file_bands::file_bands(const pcx_plan& plan, team& workers) : plan_(plan), workers_(workers) {
  // Chunks of about 16 KiB: enough of them for every thread's bands to begin near where they
  // should, few enough that counting them costs little. One thread walks the file as one band,
  // from its start, and needs none.
  constexpr std::size_t chunk_bytes = std::size_t{16} << 10;
  if (plan.run_length() && workers_.size() > 1) chunks_.emplace(plan.pixel_data, chunk_bytes, workers_);
}

namespace {

struct band {
  int begin;
  int end;
};

std::int64_t row_bytes(const pcx_plan& plan) { return plan.line_stride * plan.layout.planes; }

// Whether the bands are the whole file as one, as run-length data without chunks can only be walked.
bool one_band(const banded_plan& bands) { return bands.plan.run_length() && bands.chunks == nullptr; }

// Where the data of row y begins.
stream_position row_start(const banded_plan& bands, int y) {
  const auto offset = static_cast<std::uint64_t>(y * row_bytes(bands.plan));
  if (bands.chunks == nullptr) return {static_cast<std::size_t>(offset), 0, 0};
  return bands.chunks->position_of(offset);
}

// Bands of about equal data, as many as tasks_for says.
std::vector<band> bands_of(const banded_plan& bands) {
  const int height = bands.plan.height();
  if (one_band(bands)) return {{0, height}};
  const std::size_t count = tasks_for(bands.workers, static_cast<std::size_t>(height));
  std::vector<int> begins;
  for (std::size_t i = 0; i < count; ++i) {
    std::int64_t y = static_cast<std::int64_t>(i) * height / static_cast<std::int64_t>(count);
    if (bands.chunks != nullptr) {
      const std::uint64_t before = bands.chunks->decoded_before(i * bands.chunks->size() / count);
      const auto per_row = static_cast<std::uint64_t>(row_bytes(bands.plan));
      y = static_cast<std::int64_t>((before + per_row - 1) / per_row);
    }
    if (y < height && (begins.empty() || y > begins.back())) begins.push_back(static_cast<int>(y));
  }
  std::vector<band> cut;
  for (std::size_t i = 0; i < begins.size(); ++i) {
    cut.push_back({begins[i], i + 1 < begins.size() ? begins[i + 1] : height});
  }
  return cut;
}

// The walk a pass takes over the bands (walk_choice.h).
chosen_walk choose_walk(const banded_plan& bands, pass step, run_filter wanted = {}) {
  return choose_walk(bands.plan, bands.classes != nullptr, bands.paper, step, wanted);
}

// Each band walked by `chosen`, its runs handed to work(i, rows) as a run source.
template <typename Work>
void for_each_band(const banded_plan& bands, const std::vector<band>& cut, chosen_walk chosen, Work&& work) {
  bands.workers.run(cut.size(), [&](std::size_t i) {
    const pcx_rows rows{bands.plan, row_start(bands, cut[i].begin), cut[i].begin, cut[i].end, chosen.filter, chosen.how};
    if (bands.classes == nullptr) work(i, rows);
    else work(i, classified_runs<pcx_rows>{rows, *bands.classes});
  });
}

// The first pass over stored 8-bit rows, which can be read in any order, reading only what can
// change its result: most of a drawing's bytes lie between its ink's leftmost and rightmost columns,
// where they decide nothing. Each band is searched from its start for a pixel that is not the
// first's (the first such value is the ink, its row the crop's top), and from its end back to there
// for the crop's bottom; then each row between is searched for the ink only left of the columns its
// band has found so far, and right of them, from the row's ends inward.
result<drawing_scan> scan_in_place(const banded_plan& bands, const std::vector<band>& cut) {
  const pcx_plan& plan = bands.plan;
  const std::int64_t width = plan.width(), stride = row_bytes(plan);
  const int height = plan.height();
  scan_totals totals;
  if (plan.pixel_data.size() / static_cast<std::uint64_t>(stride) < static_cast<std::uint64_t>(height)) {
    return drawing_of(totals);
  }
  const std::uint8_t* const pixels = plan.pixel_data.data();
  const auto row = [&](int y) { return pixels + std::int64_t{y} * stride; };
  totals.whole = true;
  totals.first = row(0)[0];
  totals.last = row(height - 1)[width - 1];
  const auto paper = static_cast<std::uint8_t>(totals.first);

  struct band_ends {
    int other = -1;
    int other_row = 0;
    int bottom = -1;
  };
  std::vector<band_ends> ends(cut.size());
  bands.workers.run(cut.size(), [&](std::size_t i) {
    band_ends& found = ends[i];
    for (int y = cut[i].begin; y < cut[i].end && found.other < 0; ++y) {
      const std::int64_t x = end_of_run(row(y), 0, width, paper);
      if (x < width) found.other = row(y)[x], found.other_row = found.bottom = y;
    }
    if (found.other < 0) return;
    for (int y = cut[i].end - 1; y > found.other_row; --y) {
      if (start_of_run(row(y), width, paper) > 0) {
        found.bottom = y;
        return;
      }
    }
  });
  for (const band_ends& found : ends) take_band_ends(totals, found.other, found.other_row, found.bottom);
  if (totals.ink < 0 || totals.first != totals.last) return drawing_of(totals);

  const auto ink = static_cast<std::uint8_t>(totals.ink);
  std::vector<std::pair<std::int64_t, std::int64_t>> columns(cut.size(), {width, -1});
  bands.workers.run(cut.size(), [&](std::size_t i) {
    // The ink's columns in the band's rows so far, [left, right]; none while right is -1.
    std::int64_t left = width, right = -1;
    for (int y = std::max(cut[i].begin, totals.top); y < std::min(cut[i].end, totals.bottom + 1); ++y) {
      const std::uint8_t* const pixel = row(y);
      if (const void* at = std::memchr(pixel, ink, static_cast<std::size_t>(left))) {
        left = static_cast<const std::uint8_t*>(at) - pixel;
        right = std::max(right, left);
      }
      // None found yet: the search left of `left` took the whole row, which holds none.
      if (right < 0) continue;
      if (const void* at = ::memrchr(pixel + right + 1, ink, static_cast<std::size_t>(width - right - 1))) {
        right = static_cast<const std::uint8_t*>(at) - pixel;
      }
    }
    columns[i] = {left, right};
  });
  for (const auto& [left, right] : columns) {
    if (right >= 0) totals.left = std::min(totals.left, left), totals.right = std::max(totals.right, right);
  }
  return drawing_of(totals);
}

// A band's units from the first decoded byte of its first row, marked by their offsets
// (field_marking.h): the run carried in from the row before, then those that lie whole
// in the band, walked a vector block at a time past those of bytes of nothing but paper, then the
// part of the one that passes its end.
template <int Bits>
void mark_band_by_offsets(const banded_plan& bands, const box_marker& marker, const std::vector<int>& boxes,
                          band rows, int paper) {
  const pcx_plan& plan = bands.plan;
  rows.end = std::min(rows.end, marker.rows_end());
  if (rows.begin >= rows.end) return;
  const std::int64_t stride = row_bytes(plan);
  const std::int64_t limit = std::int64_t{rows.end - rows.begin} * stride;
  const stream_position from = row_start(bands, rows.begin);
  const std::span<const std::uint8_t> data = plan.pixel_data.subspan(std::min(from.next_unit, plan.pixel_data.size()));
  // The walk's offsets begin after the carried run.
  const std::int64_t carried = std::min(from.run_left, limit);
  const std::uint8_t paper_byte = byte_of_fields(paper, Bits);
  mark_field_runs<Bits>(marker, rows.begin, stride, carried, boxes, [&](auto& mark) {
    if (carried > 0) mark(-carried, carried, from.run_value);
    if (carried == limit) return;
    const auto hand_on = [&mark](std::int64_t at, std::int64_t n, std::uint8_t value) {
      mark(at, n, value);
      return true;
    };
    const walk_stop stop = walk_units(data, limit - carried, paper_byte, hand_on);
    const std::int64_t left = limit - carried - stop.offset;
    const int value = unit_value(stop.next, data.data() + data.size());
    if (left > 0 && value >= 0) mark(stop.offset, left, static_cast<std::uint8_t>(value));
  });
}

}  // namespace

result<drawing_scan> scan_bands(const banded_plan& bands) {
  const pcx_plan& plan = bands.plan;
  if (bands.chunks != nullptr &&
      bands.chunks->decoded() < static_cast<std::uint64_t>(row_bytes(plan) * plan.height())) {
    return errc::data_ends_early;
  }
  const std::vector<band> cut = bands_of(bands);
  if (choose_walk(bands, pass::crop).how == walk::in_place) return scan_in_place(bands, cut);
  if (bands.classes != nullptr) {
    std::vector<ink_totals> totals(cut.size());
    for_each_band(bands, cut, choose_walk(bands, pass::crop),
                  [&](std::size_t i, const auto& rows) { totals[i] = total_up_ink(rows); });
    for (std::size_t i = 1; i < totals.size(); ++i) totals[0].add(totals[i]);
    return drawing_of(totals[0]);
  }
  int first = -1;
  for_each_run(plan, [&](int, std::int64_t, std::int64_t, int value) {
    first = value;
    return false;
  });
  std::vector<band_totals> totals(cut.size());
  // Only where the values other than the first pixel's lie counts, and the last pixel (crop.h).
  for_each_band(bands, cut, choose_walk(bands, pass::crop, {first, any_gap}),
                [&](std::size_t i, const auto& rows) { total_up_band(rows, first, totals[i]); });
  return drawing_of(combine(totals));
}

result<drawing_scan> find_crop(const banded_plan& bands, bool, run_record*) { return scan_bands(bands); }

void mark_ink(const banded_plan& bands, const drawing_scan& drawing, bitmap& target, box_bounds bounds) {
  const box_marker marker(drawing, target, bounds);
  // Each band begins where a box row does, the first at the crop's top; one band begins at the
  // file's start, the rows above the crop walked too.
  std::vector<band> cut = bands_of(bands);
  if (!one_band(bands)) {
    std::vector<band> from_box_rows;
    for (const band& b : cut) {
      const int begin = marker.band_begin(b.begin);
      if (!from_box_rows.empty() && begin <= from_box_rows.back().begin) continue;
      if (!from_box_rows.empty()) from_box_rows.back().end = begin;
      if (begin < bands.plan.height()) from_box_rows.push_back({begin, bands.plan.height()});
    }
    cut = std::move(from_box_rows);
  }
  const chosen_walk chosen = choose_walk(bands, pass::marking, {drawing.background, marker.merge_gap()});
  if (chosen.how == walk::in_place) {
    // The ink among each row's bytes found many at a time, by the bits of marker.mark_bits.
    const std::uint8_t* const pixels = bands.plan.pixel_data.data();
    const std::int64_t stride = row_bytes(bands.plan);
    const auto ink = static_cast<std::uint8_t>(drawing.foreground);
    bands.workers.run(cut.size(), [&](std::size_t i) {
      marker.mark_bits(cut[i].begin, cut[i].end, [&](int y, std::int64_t x, std::int64_t n, std::uint64_t* bits) {
        or_value_bits(pixels + y * stride + x, static_cast<std::size_t>(n), ink, bits);
      });
    });
    return;
  }
  if (chosen.how == walk::units_by_offsets) {
    const int bits = bands.plan.layout.bits_per_pixel;
    const std::vector<int> boxes = boxes_of_fields(marker, row_bytes(bands.plan), bits);
    const auto mark_bands = [&](auto field_bits) {
      bands.workers.run(cut.size(), [&](std::size_t i) {
        mark_band_by_offsets<field_bits>(bands, marker, boxes, cut[i], drawing.background);
      });
    };
    if (bits == 1) mark_bands(std::integral_constant<int, 1>());
    else if (bits == 2) mark_bands(std::integral_constant<int, 2>());
    else if (bits == 4) mark_bands(std::integral_constant<int, 4>());
    else mark_bands(std::integral_constant<int, 8>());
    return;
  }
  for_each_band(bands, cut, chosen, [&](std::size_t, const auto& rows) { marker.mark(rows); });
}

}  // namespace quarvel
