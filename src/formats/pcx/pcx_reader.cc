#include "pcx_reader.h"

#include "source_image.h"

namespace quarvel {
namespace {

// A 24-bit file's rows: each a red, a green and a blue scan line, taken to lightness.
class true_colour_rows final : public row_decoder {
 public:
  explicit true_colour_rows(const pcx_plan& plan)
      : plan_(plan), source_(plan.pixel_data, plan.run_length()),
        lines_(static_cast<std::size_t>(plan.line_stride * plan.layout.planes)) {}

  error next(std::uint8_t* values) override {
    if (!source_.take(lines_.data(), static_cast<std::int64_t>(lines_.size()))) {
      return error(errc::data_ends_early).about(image_format::pcx);
    }
    const auto stride = static_cast<std::size_t>(plan_.line_stride);
    const std::uint8_t* red = lines_.data();
    for (std::size_t x = 0; x < static_cast<std::size_t>(plan_.width()); ++x) {
      values[x] = lightness(red[x], red[x + stride], red[x + 2 * stride]);
    }
    return {};
  }

 private:
  const pcx_plan& plan_;
  byte_source source_;
  std::vector<std::uint8_t> lines_;
};

class true_colour_image final : public source_image {
 public:
  explicit true_colour_image(const pcx_plan& plan) : plan_(plan) {
    description_.format = image_format::pcx;
    description_.width = plan.width();
    description_.height = plan.height();
    description_.density = density_of(plan.header);
  }
  result<std::unique_ptr<row_decoder>> rows() const override {
    return std::unique_ptr<row_decoder>(std::make_unique<true_colour_rows>(plan_));
  }

 private:
  pcx_plan plan_;
};

}  // namespace

std::unique_ptr<source_image> true_colour_source(const pcx_plan& plan) {
  return std::make_unique<true_colour_image>(plan);
}

std::vector<rgba> palette_colours(const pcx_plan& plan) {
  std::vector<rgba> colours(256, black);
  if (plan.layout.index_bits() == 1) {
    colours[1] = white;
  } else if (plan.layout.has_palette_block()) {
    for (std::size_t i = 0; i < colours.size(); ++i) {
      colours[i] = {plan.palette[3 * i], plan.palette[3 * i + 1], plan.palette[3 * i + 2], 255};
    }
  } else {
    const auto& map = plan.header.colormap;
    for (std::size_t i = 0; i < map.size() / 3; ++i) colours[i] = {map[3 * i], map[3 * i + 1], map[3 * i + 2], 255};
  }
  return colours;
}

resolution density_of(const PCX_header& header) {
  if (header.hdpi == 0 || header.vdpi == 0) return {};
  return {resolution::unit::inch, static_cast<double>(header.hdpi), static_cast<double>(header.vdpi)};
}

result<pcx_plan> plan_decoding(std::span<const std::uint8_t> file, bool true_colour_too) {
  constexpr image_format pcx = image_format::pcx;
  const auto size = static_cast<std::int64_t>(file.size());
  if (file.size() < pcx_header_size) return error(errc::header_too_short, {size}).about(pcx);
  PCX_header::bytes raw_header;
  std::copy_n(file.begin(), pcx_header_size, raw_header.begin());
  const PCX_header h = PCX_header::parse(raw_header);
  if (h.manufacturer != pcx_manufacturer) return error(errc::unknown_format, {h.manufacturer}).about(pcx);
  if (h.encoding != pcx_run_length && h.encoding != pcx_uncompressed) {
    return error(errc::unknown_encoding, {h.encoding}).about(pcx);
  }
  result<pcx_layout> layout = h.layout();
  if (!layout.ok() && true_colour_too && layout.failure().code() == errc::true_colour) layout = pcx_layout{8, 3};
  if (!layout.ok()) return layout.failure();
  const std::size_t tail = layout->has_palette_block() ? pcx_palette_size : 0;
  if (file.size() < pcx_header_size + tail) return error(errc::palette_too_short, {size}).about(pcx);
  pcx_plan plan{h, *layout, h.bytes_per_line,
                file.subspan(pcx_header_size, file.size() - pcx_header_size - tail), {}};
  if (layout->bits_per_pixel == 8) {
    // A BytesPerLine beyond the width is padding; a smaller one (or 0) means unpadded rows.
    plan.line_stride = std::max<std::int64_t>(plan.line_stride, h.width());
  } else if (plan.line_stride < layout->line_bytes(h.width())) {
    return error(errc::line_too_short, {h.bytes_per_line, h.width(), layout->bits_per_pixel}).about(pcx);
  }
  const std::int64_t row_bytes = plan.line_stride * layout->planes;
  const auto needed = static_cast<std::uint64_t>(row_bytes * h.height());
  if (needed > byte_source::most_bytes_in(plan.pixel_data.size(), h.encoding == pcx_run_length)) {
    const bool padded = plan.line_stride > layout->line_bytes(h.width());
    return error(errc::data_too_short,
                 {h.width(), h.height(), padded ? row_bytes : 0, static_cast<std::int64_t>(plan.pixel_data.size())})
        .about(pcx);
  }
  if (layout->has_palette_block()) std::copy(file.end() - pcx_palette_size, file.end(), plan.palette.begin());
  return plan;
}

error PCX::decode(std::span<const std::uint8_t> file) {
  const result<pcx_plan> plan = plan_decoding(file);
  if (!plan.ok()) return plan.failure();
  PCX image;
  if (error failed = image.initPCX(plan->header, plan->palette); !failed.ok()) return failed;
  image.foreground = foreground;
  image.background = background;
  const bool whole = [&] {
    // Unpadded 8-bit rows decode in one go; the others a row at a time.
    if (plan->layout.bits_per_pixel == 8 && plan->line_stride == image.width()) {
      return byte_source(plan->pixel_data, plan->run_length()).take(image.data().data(), image.pixel_count());
    }
    row_reader rows(*plan);
    for (int y = 0; y < image.height(); ++y) {
      if (!rows.next(image.row(y))) return false;
    }
    return true;
  }();
  if (!whole) return error(errc::data_ends_early).about(image_format::pcx);
  *this = std::move(image);
  return {};
}

row_reader::row_reader(const pcx_plan& plan)
    : plan_(plan),
      source_(plan.pixel_data, plan.run_length()),
      lines_(plan.layout.bits_per_pixel == 8 ? 0 : static_cast<std::size_t>(plan.line_stride * plan.layout.planes)) {}

bool row_reader::next(std::uint8_t* row) {
  const std::int64_t width = plan_.width();
  if (plan_.layout.bits_per_pixel == 8) {
    return source_.take(row, width) && source_.take(nullptr, plan_.line_stride - width);
  }
  // Sub-byte layouts: a row's scan lines, plane after plane; each pixel gathers its bits from them.
  if (!source_.take(lines_.data(), static_cast<std::int64_t>(lines_.size()))) return false;
  const int bits = plan_.layout.bits_per_pixel;
  const int mask = (1 << bits) - 1;
  for (std::int64_t x = 0; x < width; ++x) {
    const std::int64_t bit = x * bits;
    const int shift = 8 - bits - static_cast<int>(bit % 8);
    int index = 0;
    for (int p = 0; p < plan_.layout.planes; ++p) {
      const std::uint8_t byte = lines_[static_cast<std::size_t>(p * plan_.line_stride + bit / 8)];
      index |= ((byte >> shift) & mask) << (p * bits);
    }
    row[x] = static_cast<std::uint8_t>(index);
  }
  return true;
}

}  // namespace quarvel
