#include "pcx.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "files.h"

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

// Decoded bytes from the pixel data, run-length coded or stored as they are. A run may continue
// into the next request, as runs cross scan lines and rows.
class byte_source {
 public:
  byte_source(std::span<const std::uint8_t> data, bool run_length)
      : in_(data.data()), end_(data.data() + data.size()), run_length_(run_length) {}

  // Puts the next n decoded bytes at `out`, or drops them when `out` is null. Returns false when the
  // data ends first.
  bool take(std::uint8_t* out, std::int64_t n) {
    while (n > 0) {
      if (run_left_ == 0 && !next_unit()) return false;
      const std::int64_t k = std::min(n, run_left_);
      if (out != nullptr) {
        if (run_length_) std::fill_n(out, k, value_);
        else std::copy_n(in_ - run_left_, k, out);
        out += k;
      }
      run_left_ -= k;
      n -= k;
    }
    return true;
  }

  // The most bytes that data of `size` bytes can yield: a count byte and its value make at most 63.
  static std::uint64_t most_bytes_in(std::size_t size, bool run_length) {
    return run_length ? std::uint64_t{size} / 2 * pcx_largest_read_count + size % 2 : size;
  }

 private:
  bool next_unit() {
    if (in_ == end_) return false;
    if (!run_length_) {  // stored bytes: the rest of the data is taken as it stands
      run_left_ = end_ - in_;
      in_ = end_;
      return true;
    }
    value_ = *in_++;
    run_left_ = 1;
    if ((value_ & pcx_run_flag) == pcx_run_flag) {
      if (in_ == end_) return false;
      run_left_ = value_ & pcx_largest_read_count;  // a count of 0 yields nothing
      value_ = *in_++;
    }
    return true;
  }

  const std::uint8_t* in_;
  const std::uint8_t* end_;
  bool run_length_;
  std::int64_t run_left_ = 0;
  std::uint8_t value_ = 0;
};

// Where a file's parts lie and how its rows are stored, once its header has been judged.
struct file_plan {
  pcx_layout layout;
  std::int64_t line_stride;  // decoded bytes of one plane's scan line, padding included
  std::span<const std::uint8_t> pixel_data;
};

// Judges the header against the file before any raster is obtained: what it is, whether its parts
// fit in the file, and whether its pixel data could possibly fill the raster.
std::optional<file_plan> plan_decoding(const PCX_header& h, std::span<const std::uint8_t> file,
                                       const std::string& name, reporter& report) {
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
  if (file.size() < pcx_header_size + tail) {
    report.error(damaged + "its " + std::to_string(file.size()) +
                 " bytes can't hold a header and a palette.");
    return std::nullopt;
  }
  file_plan plan{*layout, h.bytes_per_line,
                 file.subspan(pcx_header_size, file.size() - pcx_header_size - tail)};
  if (layout->bits_per_pixel == 8) {
    // A BytesPerLine beyond the width is padding; a smaller one (or 0) means unpadded rows.
    plan.line_stride = std::max<std::int64_t>(plan.line_stride, h.width());
  } else if (plan.line_stride < layout->line_bytes(h.width())) {
    report.error(damaged + "its BytesPerLine of " + std::to_string(h.bytes_per_line) +
                 " is too small for " + std::to_string(h.width()) + " pixels of " +
                 std::to_string(layout->bits_per_pixel) + " bits.");
    return std::nullopt;
  }
  const std::int64_t row_bytes = plan.line_stride * layout->planes;
  const auto needed = static_cast<std::uint64_t>(row_bytes * h.height());
  if (needed > byte_source::most_bytes_in(plan.pixel_data.size(), h.encoding == pcx_run_length)) {
    const bool padded = plan.line_stride > layout->line_bytes(h.width());
    report.error(damaged + "its header claims " + std::to_string(h.width()) + "x" +
                 std::to_string(h.height()) + " pixels" +
                 (padded ? " in rows of " + std::to_string(row_bytes) + " bytes" : "") +
                 ", more than its " + std::to_string(plan.pixel_data.size()) +
                 " bytes of pixel data can hold.");
    return std::nullopt;
  }
  return plan;
}

// Decodes every row into the raster. Returns false when the pixel data ends before it is full.
bool decode_rows(byte_source& source, const file_plan& plan, bitmap& raster) {
  const pcx_layout layout = plan.layout;
  const std::int64_t width = raster.width;
  if (layout.bits_per_pixel == 8) {
    if (plan.line_stride == width) return source.take(raster.data.data(), width * raster.height);
    for (int y = 0; y < raster.height; ++y) {
      if (!source.take(raster.data.data() + y * width, width) ||
          !source.take(nullptr, plan.line_stride - width)) {
        return false;
      }
    }
    return true;
  }
  // Sub-byte layouts: a row's scan lines, plane after plane; each pixel gathers its bits from them.
  std::vector<std::uint8_t> lines(static_cast<std::size_t>(plan.line_stride * layout.planes));
  const int bits = layout.bits_per_pixel;
  const int mask = (1 << bits) - 1;
  for (int y = 0; y < raster.height; ++y) {
    if (!source.take(lines.data(), static_cast<std::int64_t>(lines.size()))) return false;
    std::uint8_t* row = raster.data.data() + y * width;
    for (std::int64_t x = 0; x < width; ++x) {
      const std::int64_t bit = x * bits;
      const int shift = 8 - bits - static_cast<int>(bit % 8);
      int index = 0;
      for (int p = 0; p < layout.planes; ++p) {
        const std::uint8_t byte = lines[static_cast<std::size_t>(p * plan.line_stride + bit / 8)];
        index |= ((byte >> shift) & mask) << (p * bits);
      }
      row[x] = static_cast<std::uint8_t>(index);
    }
  }
  return true;
}

// Appends one scan line: a run never continues past its end, and a single byte that looks like a
// count byte (0xC0 and up) is written as a run of one.
void append_line(std::span<const std::uint8_t> line, std::vector<std::uint8_t>& out) {
  std::size_t p = 0;
  while (p < line.size()) {
    const std::uint8_t value = line[p];
    std::size_t n = 1;
    while (p + n < line.size() && n < pcx_longest_written_run && line[p + n] == value) ++n;
    if (n > 1 || (value & pcx_run_flag) == pcx_run_flag) {
      out.push_back(static_cast<std::uint8_t>(pcx_run_flag | n));
    }
    out.push_back(value);
    p += n;
  }
}

// Appends the raster's rows: in the 8-bit layout each row as it is; in the others each row's scan
// lines, plane after plane, `bytes_per_line` bytes each with padding bits zero.
void append_rows(const bitmap& raster, pcx_layout layout, std::int64_t bytes_per_line,
                 std::vector<std::uint8_t>& out) {
  const auto row_of = [&raster](int y) {
    return std::span(raster.data).subspan(static_cast<std::size_t>(std::int64_t{y} * raster.width),
                                          static_cast<std::size_t>(raster.width));
  };
  if (layout.bits_per_pixel == 8) {
    for (int y = 0; y < raster.height; ++y) append_line(row_of(y), out);
    return;
  }
  std::vector<std::uint8_t> line(static_cast<std::size_t>(bytes_per_line));
  const int bits = layout.bits_per_pixel;
  const int mask = (1 << bits) - 1;
  for (int y = 0; y < raster.height; ++y) {
    const auto row = row_of(y);
    for (int p = 0; p < layout.planes; ++p) {
      std::fill(line.begin(), line.end(), 0);
      for (std::size_t x = 0; x < row.size(); ++x) {
        const std::size_t bit = x * static_cast<std::size_t>(bits);
        const int value = (row[x] >> (p * bits)) & mask;
        line[bit / 8] |= static_cast<std::uint8_t>(value << (8 - bits - static_cast<int>(bit % 8)));
      }
      append_line(line, out);
    }
  }
}

std::string system_reason() { return std::strerror(errno); }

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
  xmax = static_cast<std::uint16_t>(width - 1);
  ymax = static_cast<std::uint16_t>(height - 1);
  const std::optional<pcx_layout> known = layout();
  bytes_per_line = static_cast<std::uint16_t>(known ? known->written_bytes_per_line(width) : width);
}

std::optional<pcx_layout> PCX_header::layout() const {
  for (const pcx_layout& known : readable_layouts) {
    if (known.bits_per_pixel == bits_per_pixel && known.planes == nplanes) return known;
  }
  return std::nullopt;
}

bool PCX::initPCX(const PCX_header& h, const std::optional<PCX_palette>& pal) {
  header = h;
  palette = pal;
  return init(h.width(), h.height());
}

void PCX::killPCX() {
  header.reset();
  palette.reset();
  kill();
}

bool PCX::decode(std::span<const std::uint8_t> file, const std::string& name, reporter& report) {
  killPCX();
  if (file.size() < pcx_header_size) {
    report.error("PCX file " + name + " is damaged: its " + std::to_string(file.size()) +
                 " bytes can't hold a header.");
    return false;
  }
  PCX_header::bytes raw_header;
  std::copy_n(file.begin(), pcx_header_size, raw_header.begin());
  const PCX_header h = PCX_header::parse(raw_header);
  const std::optional<file_plan> plan = plan_decoding(h, file, name, report);
  if (!plan) return false;

  std::optional<PCX_palette> pal;
  if (plan->layout.has_palette_block()) {
    pal.emplace();
    std::copy(file.end() - pcx_palette_size, file.end(), pal->begin());
  }
  if (!initPCX(h, pal)) {
    report.error("Couldn't get " + std::to_string(pixel_count()) +
                 " bytes of memory for the raster of " + name + ".");
    killPCX();
    return false;
  }
  report.progress("PCX size:  " + std::to_string(width) + "x" + std::to_string(height) +
                  "...decoding data.");
  byte_source source(plan->pixel_data, h.encoding == pcx_run_length);
  if (!decode_rows(source, *plan, *this)) {
    report.error("PCX file " + name + " is damaged: its pixel data ends before the image is complete.");
    killPCX();
    return false;
  }
  return true;
}

bool PCX::decode_from_file(const std::string& path, reporter& report) {
  std::vector<std::uint8_t> file;
  switch (read_regular_file(path, file)) {
    case read_status::ok:
      break;
    case read_status::cannot_open:
      report.error("Error opening PCX file " + path + " for input.");
      return false;
    case read_status::no_memory:
      report.error("Couldn't get the memory to read " + path + ".");
      return false;
    case read_status::read_error:
      report.error("Error reading PCX file " + path + ": " + system_reason() + ".");
      return false;
  }
  if (!decode(file, path, report)) return false;
  switch (get_colors(report)) {
    case colors_found::paper_and_ink:
      return true;
    case colors_found::undetermined:
      return false;
    case colors_found::blank:
      report.error("PCX file " + path + " holds no drawing: every pixel is the paper colour " +
                   std::to_string(background) + ".");
      return false;
  }
  return false;
}

std::vector<std::uint8_t> PCX::encode() {
  const pcx_layout layout = header->layout().value();
  header->encoding = pcx_run_length;
  header->set_size(width, height);

  const auto raw_header = header->serialize();
  std::vector<std::uint8_t> out(raw_header.begin(), raw_header.end());
  append_rows(*this, layout, header->bytes_per_line, out);
  if (layout.has_palette_block()) {
    out.push_back(pcx_palette_marker);
    out.insert(out.end(), palette.value().begin(), palette.value().end());
  }
  return out;
}

bool PCX::encode_to_file(const std::string& path, reporter& report) {
  file_replacement output(path);
  if (!output.is_open()) {
    report.error("Error opening PCX file " + path + " for output: " + system_reason() + ".");
    return false;
  }
  report.progress("Encoding bitmap data (dimensions " + std::to_string(width) + "x" +
                  std::to_string(height) + ") to " + path + ".");
  std::vector<std::uint8_t> file;
  try {
    file = encode();
  } catch (const std::bad_alloc&) {
    report.error("Couldn't get the memory to encode " + path + ".");
    return false;
  }
  if (!output.write(file) || !output.commit()) {
    report.error("Error writing PCX file " + path + ": " + system_reason() + ".");
    return false;
  }
  report.progress("PCX file saved.");
  return true;
}
