#include "banded.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "team.h"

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

// Whether a walk passes over the paper (filter's skip), or hands on every run. In run-length coded 8
// bits that is the vector walk, which hands on the other units at a higher cost each than a scalar
// step, so it wins where they are few among long runs of paper: measured, from about 16 decoded bytes
// to a byte of data up. Where only the columns each value spans count (any gap merged), a block costs
// about what one unit does, a 1-bit unit merged about what one run does, and a packed row of paper
// and one value a few operations a word: each wins on every drawing measured, but for stored 8-bit
// rows, whose runs are found as fast. Values that are classes are walked whole.
run_filter worth_filtering(const banded_plan& bands, run_filter filter) {
  constexpr std::uint64_t long_units = 16;
  const pcx_plan& plan = bands.plan;
  if (bands.classes != nullptr || bands.paper == paper_walk::every_unit) return {};
  if (bands.paper == paper_walk::vector) return filter;
  if (!plan.run_length() && plan.layout.index_bits() == 8) return {};  // a stored 8-bit row's runs: measured faster
  if (filter.merge_gap == any_gap) return filter;
  // Run-length coded 2- and 4-bit rows: every unit walked marks faster than the walk that looks each
  // byte's fields up to leave out the paper's (measured, 38 against 46 ms on 4 bits).
  const int bits = plan.layout.bits_per_pixel;
  if (walked_by_units(plan) && (bits == 2 || bits == 4)) return {};
  if (!plan.run_length() || plan.layout.index_bits() != 8) return filter.merge_gap >= 0 ? filter : run_filter{};
  const auto decoded = static_cast<std::uint64_t>(row_bytes(plan) * plan.height());
  return decoded >= long_units * plan.pixel_data.size() ? filter : run_filter{};
}

// Runs may be left out of the bands' walks or merged as `filter` allows (worth_filtering).
template <typename Work>
void for_each_band(const banded_plan& bands, const std::vector<band>& cut, run_filter wanted, Work&& work) {
  const run_filter filter = worth_filtering(bands, wanted);
  bands.workers.run(cut.size(), [&](std::size_t i) {
    const pcx_rows rows{bands.plan, row_start(bands, cut[i].begin), cut[i].begin, cut[i].end, filter};
    if (bands.classes == nullptr) work(i, rows);
    else work(i, mapped_runs<pcx_rows>{rows, *bands.classes});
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
  if (bands.classes != nullptr) {
    std::vector<ink_totals> totals(cut.size());
    for_each_band(bands, cut, {}, [&](std::size_t i, const auto& rows) { totals[i] = total_up_ink(rows); });
    for (std::size_t i = 1; i < totals.size(); ++i) totals[0].add(totals[i]);
    return drawing_of(totals[0]);
  }
  int first = -1;
  for_each_run(plan, [&](int, std::int64_t, std::int64_t, int value) {
    first = value;
    return false;
  });
  std::vector<band_totals> totals(cut.size());
  // Only where the values other than the first pixel's lie counts, and the last pixel (scan.h).
  for_each_band(bands, cut, {first, any_gap},
                [&](std::size_t i, const auto& rows) { total_up_band(rows, first, totals[i]); });
  return drawing_of(combine(totals));
}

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
  for_each_band(bands, cut, {drawing.background, marker.merge_gap()},
                [&](std::size_t, const auto& rows) { marker.mark(rows); });
}

}  // namespace quarvel
