/*
 * Judges a PCX file by its header and size before any pixel is decoded, then hands out its rows as
 * palette indices, one index per byte. plan_decoding settles the stride, the span of pixel data
 * and the palette in a file_plan, or prints one line and returns nothing. row_reader follows such
 * a plan from the first row down, and its buffer size and bit arithmetic rely on the checks made
 * while planning.
 */
#include "pcx_rows.h"

std::optional<file_plan> plan_decoding(std::span<const std::uint8_t> file, const std::string& name,
                                       reporter& report) {
  // Has to precede the copy below, which takes pcx_header_size bytes without looking at the file's
  // length.
  if (file.size() < pcx_header_size) {
    report.error("PCX file " + name + " is damaged: its " + std::to_string(file.size()) +
                 " bytes can't hold a header.");
    return std::nullopt;
  }
  PCX_header::bytes raw_header;
  std::copy_n(file.begin(), pcx_header_size, raw_header.begin());
  const PCX_header h = PCX_header::parse(raw_header);
  const std::string file_is = "PCX file " + name + " ";
  const std::string damaged = file_is + "is damaged: ";
  if (h.manufacturer != pcx_manufacturer) {
    report.error(file_is + "is not a PCX image: its first byte is " +
                 std::to_string(h.manufacturer) + ", not 10.");
    return std::nullopt;
  }
  if (h.encoding != pcx_run_length && h.encoding != pcx_uncompressed) {
    report.error(file_is + "uses encoding " + std::to_string(h.encoding) +
                 ", neither run-length (1) nor uncompressed (0).");
    return std::nullopt;
  }
  const std::optional<pcx_layout> layout = h.layout();
  // Tested ahead of the general refusal, which would otherwise catch this case too and give no
  // hint of how to convert the file.
  if (!layout && h.bits_per_pixel == 8 && h.nplanes == 3) {
    report.error(file_is + "holds 24-bit colour, not a palette image; convert it to one first, for "
                 "example with netpbm: pcxtoppm " + name + " | ppmtopcx > palette.pcx");
    return std::nullopt;
  }
  if (!layout) {
    report.error(file_is + "has " + std::to_string(h.bits_per_pixel) + " bits per pixel in " +
                 std::to_string(h.nplanes) + " planes, not a palette layout read here (1, 2, 4 or "
                 "8 bits in one plane, or 1 bit in 2 to 4 planes).");
    return std::nullopt;
  }
  const std::size_t tail = layout->has_palette_block() ? pcx_palette_size : 0;
  // The length of the pixel data below is an unsigned subtraction: in a file shorter than header
  // and palette together it would wrap round to a huge number.
  if (file.size() < pcx_header_size + tail) {
    report.error(damaged + "its " + std::to_string(file.size()) +
                 " bytes can't hold a header and a palette.");
    return std::nullopt;
  }
  file_plan plan{h, *layout, h.bytes_per_line,
                 file.subspan(pcx_header_size, file.size() - pcx_header_size - tail), std::nullopt};
  if (layout->bits_per_pixel == 8) {
    // A BytesPerLine beyond the width is padding; a smaller one (or 0) means unpadded rows.
    plan.line_stride = std::max<std::int64_t>(plan.line_stride, h.width());
  } else if (plan.line_stride < layout->line_bytes(h.width())) {
    // A short stride can't be mended here as in the 8-bit case. With 1-bit pixels and a stride of
    // 1, pixel 9 lies in byte 9 / 8 = 1, so row_reader::next would take it from the following
    // plane, or from beyond its buffer in the last one.
    report.error(damaged + "its BytesPerLine of " + std::to_string(h.bytes_per_line) +
                 " is too small for " + std::to_string(h.width()) + " pixels of " +
                 std::to_string(layout->bits_per_pixel) + " bits.");
    return std::nullopt;
  }
  const std::int64_t row_bytes = plan.line_stride * layout->planes;
  const auto needed = static_cast<std::uint64_t>(row_bytes * h.height());
  // Compares against the most the data could decode to, so a small file claiming a vast image is
  // refused without decoding it. Passing proves nothing about completeness: runs may be shorter
  // than the longest possible, and data that ends early shows only while it is read.
  if (needed > byte_source::most_bytes_in(plan.pixel_data.size(), h.encoding == pcx_run_length)) {
    const bool padded = plan.line_stride > layout->line_bytes(h.width());
    report.error(damaged + "its header claims " + std::to_string(h.width()) + "x" +
                 std::to_string(h.height()) + " pixels" +
                 (padded ? " in rows of " + std::to_string(row_bytes) + " bytes" : "") +
                 ", more than its " + std::to_string(plan.pixel_data.size()) +
                 " bytes of pixel data can hold.");
    return std::nullopt;
  }
  // The palette is found by counting back from the end of the file; the size check above
  // guarantees that many bytes.
  if (layout->has_palette_block()) {
    plan.palette.emplace();
    std::copy(file.end() - pcx_palette_size, file.end(), plan.palette->begin());
  }
  return plan;
}

std::string size_line(int width, int height) {
  return "PCX size:  " + std::to_string(width) + "x" + std::to_string(height) + "...decoding data.";
}

std::string data_ends_line(const std::string& name) {
  return "PCX file " + name + " is damaged: its pixel data ends before the image is complete.";
}

// lines_ holds one row's scan lines of all planes. It stays empty for 8-bit images, whose bytes go
// straight into the caller's row.
row_reader::row_reader(const file_plan& plan)
    : plan_(plan),
      source_(plan.pixel_data, plan.run_length()),
      lines_(plan.layout.bits_per_pixel == 8 ? 0 : static_cast<std::size_t>(plan.line_stride * plan.layout.planes)) {}

// Fills `row`, which needs space for width() bytes, and returns false when the source can't supply
// the whole row. Calls continue where the last one stopped.
bool row_reader::next(std::uint8_t* row) {
  const std::int64_t width = plan_.width();
  if (plan_.layout.bits_per_pixel == 8) {
    // Padding has to be consumed as well, or the next row would start inside it. The plan makes
    // the stride at least the width, so the count is never negative.
    return source_.take(row, width) && source_.take(nullptr, plan_.line_stride - width);
  }
  // Sub-byte layouts: a row's scan lines, plane after plane; each pixel gathers its bits from them.
  if (!source_.take(lines_.data(), static_cast<std::int64_t>(lines_.size()))) return false;
  const int bits = plan_.layout.bits_per_pixel;
  const int mask = (1 << bits) - 1;
  for (std::int64_t x = 0; x < width; ++x) {
    const std::int64_t bit = x * bits;
    // The leftmost pixel sits in a byte's highest bits. With 2 bits per pixel, x = 5 starts at bit
    // 10: byte 1, shift 8 - 2 - 2 = 4.
    const int shift = 8 - bits - static_cast<int>(bit % 8);
    int index = 0;
    for (int p = 0; p < plan_.layout.planes; ++p) {
      const std::uint8_t byte = lines_[static_cast<std::size_t>(p * plan_.line_stride + bit / 8)];
      // Plane 0 gives the lowest bits of the index: a pixel set in planes 0 and 2 of four gets 1 +
      // 4 = 5.
      index |= ((byte >> shift) & mask) << (p * bits);
    }
    row[x] = static_cast<std::uint8_t>(index);
  }
  return true;
}
