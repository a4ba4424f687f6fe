// The PCX writer: a raster's rows run-length coded, scan line by scan line.
#include "pcx_writer.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <utility>

#include "lightness.h"
#include "packed_row_runs.h"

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

pcx_rows_coder::pcx_rows_coder(const bitmap& raster, pcx_layout layout, std::int64_t bytes_per_line)
    : raster_(raster), layout_(layout), line_bytes_(layout.bits_per_pixel == 8 ? 0 : static_cast<std::size_t>(bytes_per_line)),
      line_(new std::uint8_t[line_bytes_]),
      scratch_(new std::uint8_t[2 * std::max(static_cast<std::size_t>(bytes_per_line), static_cast<std::size_t>(raster.width()))]) {}

void pcx_rows_coder::append(int begin, int end, std::vector<std::uint8_t>& out) {
  const auto row_of = [this](int y) { return std::span(raster_.row(y), static_cast<std::size_t>(raster_.width())); };
  if (layout_.bits_per_pixel == 8) {
    for (int y = begin; y < end; ++y) append_line(row_of(y), scratch_.get(), out);
    return;
  }
  const auto pack = layout_.bits_per_pixel == 1 ? pack_plane<1> : layout_.bits_per_pixel == 2 ? pack_plane<2> : pack_plane<4>;
  for (int y = begin; y < end; ++y) {
    for (int p = 0; p < layout_.planes; ++p) {
      const std::span<std::uint8_t> line(line_.get(), line_bytes_);
      pack(row_of(y), p, line);
      append_line(line, scratch_.get(), out);
    }
  }
}

void append_pcx_rows(const bitmap& raster, pcx_layout layout, std::int64_t bytes_per_line, std::vector<std::uint8_t>& out) {
  pcx_rows_coder(raster, layout, bytes_per_line).append(0, raster.height(), out);
}

result<std::vector<std::uint8_t>> encode_pcx(const bitmap& image, const pcx_kept& kept) {
  return encode_pcx(image, kept, append_pcx_rows);
}

result<std::vector<std::uint8_t>> encode_pcx(const bitmap& image, const pcx_kept& kept, const pcx_rows_step& rows) {
  if (image.width() < 1 || image.height() < 1) return error(errc::no_pixels, {image.width(), image.height()});
  if (error too_wide = kept.layout().check_width(image.width()); !too_wide.ok()) return too_wide;
  PCX_header written = kept.header();
  written.encoding = pcx_run_length;
  written.set_size(image.width(), image.height());
  const auto raw_header = written.serialize();
  std::vector<std::uint8_t> out(raw_header.begin(), raw_header.end());
  rows(image, kept.layout(), written.bytes_per_line, out);
  if (kept.layout().has_palette_block()) {
    out.push_back(pcx_palette_marker);
    out.insert(out.end(), kept.palette().begin(), kept.palette().end());
  }
  return out;
}

// A two-colour image as 8-bit PCX: paper at index 0 and ink at 1 (as other formats' readers agree on
// the colours of that layout, unlike 1-bit's), over white where a colour is not opaque.
result<std::vector<std::uint8_t>> encode_two_colour_pcx(const bitmap& pixels, const output_traits& traits,
                                                        const pcx_rows_step& rows) {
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
  return encode_pcx(indices, *written, rows);
}

}  // namespace quarvel
