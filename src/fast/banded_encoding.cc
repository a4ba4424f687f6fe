#include "banded_encoding.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "team.h"
#include "walk_choice.h"

namespace quarvel {
namespace {

// Appends every row, a large raster's in bands on the team's threads, each band coded into a buffer
// of its own and the buffers joined in order: a scan line's runs never pass its end, so a band is
// coded alone as it would be among the others. `out` takes room for them all and a palette block
// after at once, as the faults of growing it cost about what the coding does. Large is a
// megabyte of pixels (each is read, however few bits it is coded in) on threads that have started
// (the walk's), else as many as are worth starting them for.
void append_rows_in_bands(const bitmap& raster, pcx_layout layout, std::int64_t bytes_per_line, team& workers,
                          std::vector<std::uint8_t>& out) {
  const std::int64_t banded_bytes = workers.started() ? std::int64_t{1} << 20 : bytes_worth_starting_threads;
  const int height = raster.height();
  if (workers.size() == 1 || std::int64_t{raster.width()} * height < banded_bytes) {
    return append_pcx_rows(raster, layout, bytes_per_line, out);
  }
  const std::size_t bands = tasks_for(workers, static_cast<std::size_t>(height));
  const auto band_start = [&](std::size_t i) {
    return static_cast<int>(static_cast<std::int64_t>(i) * height / static_cast<std::int64_t>(bands));
  };
  // What the bands' coding takes is taken here, as a helper's first allocation has the allocator
  // map a heap of its own, which holds up every other thread's mappings and faults: a band's output
  // room for a quarter of its lines, enough for most drawings, up to a bound, so that a large result
  // takes little address space it may not need.
  constexpr std::size_t band_room = std::size_t{64} << 10;
  struct band_coding {
    pcx_rows_coder coder;
    std::vector<std::uint8_t> coded;
  };
  std::vector<band_coding> coding;
  coding.reserve(bands);
  for (std::size_t i = 0; i < bands; ++i) {
    coding.push_back({pcx_rows_coder(raster, layout, bytes_per_line), {}});
    const auto lines = static_cast<std::size_t>(band_start(i + 1) - band_start(i)) * static_cast<std::size_t>(layout.planes);
    coding.back().coded.reserve(std::min(lines * static_cast<std::size_t>(bytes_per_line) / 4, band_room));
  }
  workers.run(bands, [&](std::size_t i) {
    coding[i].coder.append(band_start(i), band_start(i + 1), coding[i].coded);
  });
  std::size_t total = out.size() + 1 + pcx_palette_size;
  for (const band_coding& band : coding) total += band.coded.size();
  out.reserve(total);
  for (const band_coding& band : coding) out.insert(out.end(), band.coded.begin(), band.coded.end());
}

}  // namespace

pcx_rows_step pcx_rows_on(team& workers) {
  if (!fast_walks_on()) return append_pcx_rows;
  return [&workers](const bitmap& raster, pcx_layout layout, std::int64_t bytes_per_line,
                    std::vector<std::uint8_t>& out) { append_rows_in_bands(raster, layout, bytes_per_line, workers, out); };
}

result<std::vector<std::uint8_t>> encode_pcx_on(const bitmap& image, const pcx_kept& kept, team& workers) {
  return encode_pcx(image, kept, pcx_rows_on(workers));
}

}  // namespace quarvel
