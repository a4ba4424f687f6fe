#include "quarvel/pcx.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "quarvel/image.h"

namespace quarvel {
namespace {

// The header's layout, once, for reading and writing alike: each field with its offset.
template <typename Header, typename Visit>
void visit_layout(Header& h, Visit&& visit) {
  visit(h.manufacturer, 0);
  visit(h.version, 1);
  visit(h.encoding, 2);
  visit(h.bits_per_pixel, 3);
  visit(h.xmin, 4);
  visit(h.ymin, 6);
  visit(h.xmax, 8);
  visit(h.ymax, 10);
  visit(h.hdpi, 12);
  visit(h.vdpi, 14);
  visit(h.colormap, 16);
  visit(h.reserved, 64);
  visit(h.nplanes, 65);
  visit(h.bytes_per_line, 66);
  visit(h.palette_info, 68);
  visit(h.hscreen_size, 70);
  visit(h.vscreen_size, 72);
  visit(h.filler, 74);
}

void get_field(const PCX_header::bytes& raw, std::size_t at, std::uint8_t& field) { field = raw[at]; }
void put_field(PCX_header::bytes& raw, std::size_t at, std::uint8_t field) { raw[at] = field; }

// 16-bit fields are little-endian.
void get_field(const PCX_header::bytes& raw, std::size_t at, std::uint16_t& field) {
  field = static_cast<std::uint16_t>(raw[at] | raw[at + 1] << 8);
}
void put_field(PCX_header::bytes& raw, std::size_t at, std::uint16_t field) {
  raw[at] = static_cast<std::uint8_t>(field);
  raw[at + 1] = static_cast<std::uint8_t>(field >> 8);
}

template <std::size_t n>
void get_field(const PCX_header::bytes& raw, std::size_t at, std::array<std::uint8_t, n>& field) {
  std::copy_n(raw.begin() + static_cast<std::ptrdiff_t>(at), n, field.begin());
}
template <std::size_t n>
void put_field(PCX_header::bytes& raw, std::size_t at, const std::array<std::uint8_t, n>& field) {
  std::copy(field.begin(), field.end(), raw.begin() + static_cast<std::ptrdiff_t>(at));
}

constexpr std::array<pcx_layout, 7> readable_layouts = {
    {{8, 1}, {1, 1}, {2, 1}, {4, 1}, {1, 2}, {1, 3}, {1, 4}}};

// Places `size` pixels along an axis from `min` on, so an image keeps its place, or from 0 where
// the last of them would lie past 65535.
void place(std::uint16_t& min, std::uint16_t& max, int size) {
  if (min + std::int64_t{size} - 1 > std::numeric_limits<std::uint16_t>::max()) min = 0;
  max = static_cast<std::uint16_t>(min + size - 1);
}

}  // namespace

PCX_header PCX_header::parse(const bytes& raw) {
  PCX_header h;
  visit_layout(h, [&raw](auto& field, std::size_t at) { get_field(raw, at, field); });
  return h;
}

PCX_header::bytes PCX_header::serialize() const {
  bytes raw{};
  visit_layout(*this, [&raw](const auto& field, std::size_t at) { put_field(raw, at, field); });
  return raw;
}

PCX_header PCX_header::for_image(int width, int height, pcx_layout layout) {
  PCX_header h;
  h.manufacturer = pcx_manufacturer;
  h.version = 5;
  h.encoding = pcx_run_length;
  h.bits_per_pixel = static_cast<std::uint8_t>(layout.bits_per_pixel);
  h.nplanes = static_cast<std::uint8_t>(layout.planes);
  h.palette_info = 1;
  h.set_size(width, height);
  return h;
}

void PCX_header::set_size(int width, int height) {
  place(xmin, xmax, width);
  place(ymin, ymax, height);
  const result<pcx_layout> known = layout();
  bytes_per_line = static_cast<std::uint16_t>(known.ok() ? known->written_bytes_per_line(width) : width);
}

error pcx_layout::check_width(int width) const {
  const std::int64_t bytes_per_line = written_bytes_per_line(width);
  if (bytes_per_line > std::numeric_limits<std::uint16_t>::max()) {
    return error(errc::line_too_wide, {width, bytes_per_line}).about(image_format::pcx);
  }
  return {};
}

result<pcx_layout> PCX_header::layout() const {
  for (const pcx_layout& known : readable_layouts) {
    if (known.bits_per_pixel == bits_per_pixel && known.planes == nplanes) return known;
  }
  if (bits_per_pixel == 8 && nplanes == 3) return error(errc::true_colour).about(image_format::pcx);
  return error(errc::unknown_layout, {bits_per_pixel, nplanes}).about(image_format::pcx);
}

result<pcx_kept> pcx_kept::of(const PCX_header& header, const PCX_palette& palette) {
  const result<pcx_layout> known = header.layout();
  if (!known.ok()) return known.failure();
  return pcx_kept(header, *known, palette);
}

error PCX::initPCX(const PCX_header& h, const PCX_palette& pal, std::uint8_t fill) {
  result<pcx_kept> kept = pcx_kept::of(h, pal);
  if (!kept.ok()) return kept.failure();
  bitmap raster;
  if (!raster.init(h.width(), h.height(), fill)) {
    return error(errc::target_no_memory, {std::int64_t{h.width()} * h.height()});
  }
  // Colour detection's findings outlive the raster, as they do its release.
  raster.foreground = foreground;
  raster.background = background;
  *this = PCX(std::move(raster), std::move(*kept));
  return {};
}

void PCX::killPCX() {
  kill();
  kept_ = pcx_kept();
}

}  // namespace quarvel
