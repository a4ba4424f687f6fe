// The PCX writer: a raster's rows run-length coded, scan line by scan line, a large raster's in bands
// on a team's threads.
#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <utility>

#include "packed_row_runs.h"
#include "quarvel/pcx.h"
#include "team.h"
#include "writers.h"

namespace quarvel {
namespace {

// Appends one scan line: a run never continues past its end, and a single byte that looks like a
// count byte (0xC0 and up) is written as a run of one. It is coded into `scratch` first, which has
// room for the worst case, two bytes a pixel, so that only what is written is added to `out`.
void append_line(std::span<const std::uint8_t> line, std::uint8_t* scratch, std::vector<std::uint8_t>& out) {
  std::uint8_t* to = scratch;
  const std::uint8_t* at = line.data();
  const std::uint8_t* const end = at + line.size();
  while (at < end) {
    const std::uint8_t value = *at;
    const std::int64_t longest = std::min<std::int64_t>(end - at, pcx_longest_written_run);
    const auto n = static_cast<std::uint8_t>(end_of_run(at, 1, longest, value));
    if (n > 1 || (value & pcx_run_flag) == pcx_run_flag) *to++ = static_cast<std::uint8_t>(pcx_run_flag | n);
    *to++ = value;
    at += n;
  }
  out.insert(out.end(), scratch, to);
}

// Packs plane `plane` of a row of pixels into `line`, fields of Bits bits, the leftmost in the high
// bits, a byte's fields at a time; the bits past the pixels are zero.
template <int Bits>
void pack_plane(std::span<const std::uint8_t> row, int plane, std::span<std::uint8_t> line) {
  constexpr int fields = 8 / Bits;
  constexpr unsigned mask = (1u << Bits) - 1;
  const int shift = plane * Bits;
  const auto field = [&](std::size_t x) { return (unsigned{row[x]} >> shift) & mask; };
  std::size_t x = 0, b = 0;
  for (; x + fields <= row.size(); x += fields, ++b) {
    unsigned byte = 0;
    for (int k = 0; k < fields; ++k) byte = byte << Bits | field(x + static_cast<std::size_t>(k));
    line[b] = static_cast<std::uint8_t>(byte);
  }
  if (x < row.size()) {
    unsigned byte = 0;
    int k = 0;
    for (; x < row.size(); ++x, ++k) byte = byte << Bits | field(x);
    line[b++] = static_cast<std::uint8_t>(byte << (Bits * (fields - k)));
  }
  std::fill(line.begin() + static_cast<std::ptrdiff_t>(b), line.end(), std::uint8_t{0});
}

// What coding scan lines takes besides its output: room for a line's worst case, and for a packed
// line below 8 bits. Neither is filled when it is taken: the bands' are taken on one thread, and
// faulting them in there would cost a good part of the coding.
struct line_buffers {
  line_buffers(const bitmap& raster, pcx_layout layout, std::int64_t bytes_per_line)
      : line_bytes(layout.bits_per_pixel == 8 ? 0 : static_cast<std::size_t>(bytes_per_line)),
        line(new std::uint8_t[line_bytes]),
        scratch(new std::uint8_t[2 * std::max(static_cast<std::size_t>(bytes_per_line),
                                              static_cast<std::size_t>(raster.width()))]) {}
  std::size_t line_bytes;
  std::unique_ptr<std::uint8_t[]> line;
  std::unique_ptr<std::uint8_t[]> scratch;
};

// Appends rows begin to end of the raster: in the 8-bit layout each row as it is; in the others each
// row's scan lines, plane after plane, each as long as the buffers' line with padding bits zero.
void append_rows(const bitmap& raster, pcx_layout layout, int begin, int end, line_buffers& buffers,
                 std::vector<std::uint8_t>& out) {
  const auto row_of = [&raster](int y) {
    return std::span(raster.row(y), static_cast<std::size_t>(raster.width()));
  };
  if (layout.bits_per_pixel == 8) {
    for (int y = begin; y < end; ++y) append_line(row_of(y), buffers.scratch.get(), out);
    return;
  }
  const auto pack = layout.bits_per_pixel == 1 ? pack_plane<1> : layout.bits_per_pixel == 2 ? pack_plane<2> : pack_plane<4>;
  for (int y = begin; y < end; ++y) {
    for (int p = 0; p < layout.planes; ++p) {
      const std::span<std::uint8_t> line(buffers.line.get(), buffers.line_bytes);
      pack(row_of(y), p, line);
      append_line(line, buffers.scratch.get(), out);
    }
  }
}

// Appends every row, a large raster's in bands on the team's threads, each band coded into a buffer
// of its own and the buffers joined in order: a scan line's runs never pass its end, so a band is
// coded alone as it would be among the others. `out` takes room for them all and a palette block
// after at once (measured: the faults of growing it took as long as the coding). Large is a
// megabyte of pixels (each is read, however few bits it is coded in) on threads that have started
// (the walk's), else as many as are worth starting them for.
void append_all_rows(const bitmap& raster, pcx_layout layout, std::int64_t bytes_per_line, team& workers,
                     std::vector<std::uint8_t>& out) {
  const std::int64_t banded_bytes = workers.started() ? std::int64_t{1} << 20 : bytes_worth_starting_threads;
  const int height = raster.height();
  if (workers.size() == 1 || std::int64_t{raster.width()} * height < banded_bytes) {
    line_buffers buffers(raster, layout, bytes_per_line);
    return append_rows(raster, layout, 0, height, buffers, out);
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
    line_buffers buffers;
    std::vector<std::uint8_t> coded;
  };
  std::vector<band_coding> coding;
  coding.reserve(bands);
  for (std::size_t i = 0; i < bands; ++i) {
    coding.push_back({line_buffers(raster, layout, bytes_per_line), {}});
    const auto lines = static_cast<std::size_t>(band_start(i + 1) - band_start(i)) * static_cast<std::size_t>(layout.planes);
    coding.back().coded.reserve(std::min(lines * static_cast<std::size_t>(bytes_per_line) / 4, band_room));
  }
  workers.run(bands, [&](std::size_t i) {
    append_rows(raster, layout, band_start(i), band_start(i + 1), coding[i].buffers, coding[i].coded);
  });
  std::size_t total = out.size() + 1 + pcx_palette_size;
  for (const band_coding& band : coding) total += band.coded.size();
  out.reserve(total);
  for (const band_coding& band : coding) out.insert(out.end(), band.coded.begin(), band.coded.end());
}

// PCX's own resolution field: dots per inch, whole, in 16 bits; 0 where none is known.
std::uint16_t dots_per_inch(const resolution& density, double resolution::*axis) {
  double per_inch = density.*axis;
  switch (density.per) {
    case resolution::unit::inch:
      break;
    case resolution::unit::centimetre:
      per_inch *= 2.54;
      break;
    case resolution::unit::metre:
      per_inch *= 0.0254;
      break;
    case resolution::unit::unknown:
    case resolution::unit::aspect:
      return 0;
  }
  const double rounded = std::round(per_inch);
  return rounded >= 1 && rounded <= std::numeric_limits<std::uint16_t>::max() ? static_cast<std::uint16_t>(rounded) : 0;
}

}  // namespace

result<std::vector<std::uint8_t>> encode_pcx(const bitmap& image, const pcx_kept& kept) {
  team alone(1);
  return encode_pcx_on(image, kept, alone);
}

result<std::vector<std::uint8_t>> encode_pcx_on(const bitmap& image, const pcx_kept& kept, team& workers) {
  if (image.width() < 1 || image.height() < 1) return error(errc::no_pixels, {image.width(), image.height()});
  if (error too_wide = kept.layout().check_width(image.width()); !too_wide.ok()) return too_wide;
  PCX_header written = kept.header();
  written.encoding = pcx_run_length;
  written.set_size(image.width(), image.height());
  const auto raw_header = written.serialize();
  std::vector<std::uint8_t> out(raw_header.begin(), raw_header.end());
  append_all_rows(image, kept.layout(), written.bytes_per_line, workers, out);
  if (kept.layout().has_palette_block()) {
    out.push_back(pcx_palette_marker);
    out.insert(out.end(), kept.palette().begin(), kept.palette().end());
  }
  return out;
}

// A two-colour image as 8-bit PCX: paper at index 0 and ink at 1 (as other formats' readers agree on
// the colours of that layout, unlike 1-bit's), over white where a colour is not opaque.
result<std::vector<std::uint8_t>> encode_two_colour_pcx(const bitmap& pixels, const output_traits& traits,
                                                        team& workers) {
  bitmap indices;
  if (!indices.init(pixels.width(), pixels.height())) return errc::output_no_memory;
  const std::span<const std::uint8_t> from = pixels.data();
  const std::span<std::uint8_t> to = indices.data();
  const auto ink = static_cast<std::uint8_t>(pixels.foreground);
  for (std::size_t i = 0; i < from.size(); ++i) to[i] = from[i] == ink;
  PCX_header header = PCX_header::for_image(pixels.width(), pixels.height());
  header.hdpi = dots_per_inch(traits.density, &resolution::x);
  header.vdpi = dots_per_inch(traits.density, &resolution::y);
  if (header.hdpi == 0 || header.vdpi == 0) header.hdpi = header.vdpi = 0;
  PCX_palette palette{};
  std::size_t at = 0;
  for (const rgba& c : {opaque(traits.paper), opaque(traits.ink)}) {
    palette[at++] = c.red, palette[at++] = c.green, palette[at++] = c.blue;
  }
  const result<pcx_kept> written = pcx_kept::of(header, palette);
  return encode_pcx_on(indices, *written, workers);
}

}  // namespace quarvel
