/*
 * Turns the bytes of a whole PCX file into a raster of one palette index per pixel, and such a
 * raster back into a file. Reading goes from read_pcx_file through decode, which gets a plan of
 * the file, takes memory for the raster and fills it, to colour detection. Writing goes from
 * encode_to through encode, which refreshes the header before it serializes it and appends the
 * coded rows. The header, palette and raster held by the image are what the two directions share,
 * so encode needs an image that has been given a header first. Failures are told to the reporter
 * and come back as false or an empty optional.
 */
#include "pcx.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <new>

#include "files.h"
#include "pcx_rows.h"

namespace {

// The header's layout, once, for reading and writing alike: each field with its offset.
template <typename Header, typename Visit>
void visit_layout(Header& h, Visit&& visit) {
  // The type of each field picks the get_field or put_field overload, and so how many bytes are
  // moved. Together the fields cover offsets 0 to 127 without a gap or an overlap, so a header
  // that is parsed and serialized again keeps each byte.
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
  // The shift binds tighter than the or: bytes 0x7F 0x02 give 0x027F, which is 639.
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

// Pairs of bits per pixel and planes. PCX_header::layout() accepts exactly these.
constexpr std::array<pcx_layout, 7> readable_layouts = {
    {{8, 1}, {1, 1}, {2, 1}, {4, 1}, {1, 2}, {1, 3}, {1, 4}}};

// Places `size` pixels along an axis from `min` on, so an image keeps its place, or from 0 where
// the last of them would lie past 65535.
void place(std::uint16_t& min, std::uint16_t& max, int size) {
  // The sum is taken in 64 bits, so it can't wrap before the test. With min 65000 and size 1000
  // the last pixel would be 65999, so min becomes 0 and max 999; with min 64536 it is 65535 and
  // min stays.
  if (min + std::int64_t{size} - 1 > std::numeric_limits<std::uint16_t>::max()) min = 0;
  // Needs a size from 1 to 65536; a size of 0 at min 0 would wrap round to 65535.
  max = static_cast<std::uint16_t>(min + size - 1);
}

// Appends one scan line: a run never continues past its end, and a single byte that looks like a
// count byte (0xC0 and up) is written as a run of one.
void append_line(std::span<const std::uint8_t> line, std::vector<std::uint8_t>& out) {
  // Room for the worst case, two bytes a pixel, then cut back to what was written.
  const std::size_t start = out.size();
  // The pointer into `out` is taken after this, since growing the vector may move its bytes.
  out.resize(start + 2 * line.size());
  std::uint8_t* to = out.data() + start;
  const std::uint8_t* at = line.data();
  const std::uint8_t* const end = at + line.size();
  while (at < end) {
    const std::uint8_t value = *at;
    // A run of 100 bytes of 5 is cut at 62 and comes out as 0xFE 5, then 0xE6 5 for the other 38.
    const std::uint8_t* const longest = at + std::min<std::ptrdiff_t>(end - at, pcx_longest_written_run);
    const std::uint8_t* run_end = at + 1;
    while (run_end < longest && *run_end == value) ++run_end;
    const auto n = static_cast<std::uint8_t>(run_end - at);
    // A lone 0x41 is written as it is, while a lone 0xC1 becomes 0xC1 0xC1, as a reader would
    // otherwise take it for a count.
    if (n > 1 || (value & pcx_run_flag) == pcx_run_flag) *to++ = static_cast<std::uint8_t>(pcx_run_flag | n);
    *to++ = value;
    at = run_end;
  }
  out.resize(static_cast<std::size_t>(to - out.data()));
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
  // One buffer serves all scan lines. It must hold at least line_bytes(width) bytes, which the
  // value set by set_size does.
  std::vector<std::uint8_t> line(static_cast<std::size_t>(bytes_per_line));
  const int bits = layout.bits_per_pixel;
  const int mask = (1 << bits) - 1;
  for (int y = 0; y < raster.height; ++y) {
    const auto row = row_of(y);
    for (int p = 0; p < layout.planes; ++p) {
      // Pixels are or-ed in below, so bits left from the line before would show through, in the
      // padding too.
      std::fill(line.begin(), line.end(), 0);
      for (std::size_t x = 0; x < row.size(); ++x) {
        const std::size_t bit = x * static_cast<std::size_t>(bits);
        // Plane p takes its own bits of the index: with 1 bit and 3 planes, index 5 puts 1 in
        // planes 0 and 2 and 0 in plane 1.
        const int value = (row[x] >> (p * bits)) & mask;
        // The leftmost pixel goes into the high bits. At 2 bits per pixel, pixel 5 starts at bit
        // 10, so it lands in byte 1, shifted left by 8 - 2 - 2 = 4.
        line[bit / 8] |= static_cast<std::uint8_t>(value << (8 - bits - static_cast<int>(bit % 8)));
      }
      append_line(line, out);
    }
  }
}

}  // namespace

// Checks nothing: whatever the bytes hold is taken over, and it is for the caller to judge the
// values.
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
  // Comes after the bits and planes are set, because BytesPerLine is worked out from the layout
  // they name. Xmin and Ymin are still 0 here, so Xmax becomes width - 1.
  h.set_size(width, height);
  return h;
}

void PCX_header::set_size(int width, int height) {
  place(xmin, xmax, width);
  place(ymin, ymax, height);
  // An 8-bit image 65536 wide doesn't fit the field and leaves 0, which decode reads as unpadded
  // rows.
  bytes_per_line = static_cast<std::uint16_t>(written_bytes_per_line(width));
}

std::int64_t PCX_header::written_bytes_per_line(int width) const {
  const std::optional<pcx_layout> known = layout();
  return known ? known->written_bytes_per_line(width) : width;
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
  // Emptied first, so that a file refused by the plan leaves nothing of an earlier image behind.
  killPCX();
  const std::optional<file_plan> plan = plan_decoding(file, name, report);
  if (!plan) return false;
  if (!initPCX(plan->header, plan->palette)) {
    report.shortage("Couldn't get " + std::to_string(pixel_count()) +
                 " bytes of memory for the raster of " + name + ".");
    killPCX();
    return false;
  }
  report.progress(size_line(width, height));
  // Both ways of filling the raster give false when the pixel data runs out before it is full.
  const bool whole = [&] {
    // Unpadded 8-bit rows decode in one go; the others a row at a time.
    if (plan->layout.bits_per_pixel == 8 && plan->line_stride == width) {
      // Without padding the raster and the decoded bytes are laid out alike, so row ends need no
      // attention and runs may cross them. A width of 5 with a stride of 6 has to go row by row to
      // drop the sixth byte.
      return byte_source(plan->pixel_data, plan->run_length()).take(data.data(), pixel_count());
    }
    row_reader rows(*plan);
    for (int y = 0; y < height; ++y) {
      if (!rows.next(data.data() + std::int64_t{y} * width)) return false;
    }
    return true;
  }();
  if (!whole) {
    report.error(data_ends_line(name));
    killPCX();
    return false;
  }
  return true;
}

std::optional<file_id> read_pcx_file(const std::string& path, bool standard_input,
                                     file_bytes& bytes, reporter& report) {
  const read_outcome read = standard_input ? read_descriptor(STDIN_FILENO, bytes)
                                           : read_regular_file(path, bytes);
  const auto fail = [&](const std::string& line) {
    report.error(line, read.ran_short());
    return std::nullopt;
  };
  // The dialogue's words for a file that can't be opened are fixed; the command line says why.
  const auto cannot_open = [&](const std::string& why) {
    return fail("Error opening PCX file " + path + " for input" +
                (report.detailed() ? ": " + why : std::string()) + ".");
  };
  switch (read.what) {
    case read_outcome::status::ok:
      return read.id;
    case read_outcome::status::cannot_open:
      return cannot_open(system_reason(read.error));
    case read_outcome::status::not_regular:
      // This status can come with no errno value, and then the reason is given in words.
      return cannot_open(read.error != 0 ? system_reason(read.error) : "it is not a regular file");
    case read_outcome::status::no_memory:
      return fail("Couldn't get the memory to read " + path + ".");
    case read_outcome::status::read_error:
      return fail("Error reading PCX file " + path + ": " + system_reason(read.error) + ".");
  }
  // Each status listed above has returned by now; this covers a value outside them.
  return std::nullopt;
}

bool accept_colors(colors_found found, int paper, const std::string& name, reporter& report) {
  if (found == colors_found::blank) {
    report.error("PCX file " + name + " holds no drawing: every pixel is the paper colour " +
                 std::to_string(paper) + ".");
  }
  return found == colors_found::paper_and_ink;
}

bool PCX::decode_from_file(const std::string& path, reporter& report) {
  file_bytes file;
  if (!read_pcx_file(path, false, file, report) || !decode(file, path, report)) return false;
  // Kept as a statement of its own: the order in which a call's arguments are evaluated isn't
  // fixed, and `background` must be read after the detection has run.
  const colors_found found = get_colors(report);
  return accept_colors(found, background, path, report);
}

std::vector<std::uint8_t> PCX::encode() {
  // value() throws when the layout isn't one of the readable ones.
  const pcx_layout layout = header->layout().value();
  // The source may have been stored uncompressed, while the rows below are always run-length
  // coded. This and the new size stay in the header even if the file is never written.
  header->encoding = pcx_run_length;
  header->set_size(width, height);

  const auto raw_header = header->serialize();
  std::vector<std::uint8_t> out(raw_header.begin(), raw_header.end());
  // Takes BytesPerLine as set_size has just refreshed it, so the rows match the header already
  // copied into `out`.
  append_rows(*this, layout, header->bytes_per_line, out);
  if (layout.has_palette_block()) {
    out.push_back(pcx_palette_marker);
    out.insert(out.end(), palette.value().begin(), palette.value().end());
  }
  return out;
}

bool PCX::encode_to_file(const std::string& path, reporter& report) {
  return encode_to(path, find_output(path), true, report);
}

bool PCX::encode_to(const std::string& name, const output_lookup& where, bool durable,
                    reporter& report) {
  const auto cannot_open = [&](const std::string& why, bool ran_short) {
    report.error("Error opening PCX file " + name + " for output: " + why + ".", ran_short);
    return false;
  };
  if (!where.writable()) return cannot_open(where.why_not, where.ran_short);
  // Opened before the encoding, so that an output that can't be opened costs no encoding work.
  file_replacement output(*where.place, durable);
  if (!output.is_open()) {
    // Saved at once, as building the message could change errno.
    const int error = errno;
    return cannot_open(system_reason(error), want_of_resources(error));
  }
  report.progress("Encoding bitmap data (dimensions " + std::to_string(width) + "x" +
                  std::to_string(height) + ") to " + name + ".");
  std::vector<std::uint8_t> file;
  try {
    file = encode();
  } catch (const std::bad_alloc&) {
    report.shortage("Couldn't get the memory to encode " + name + ".");
    return false;
  }
  // A failed write skips the commit, so an incomplete file is never put in place.
  if (!output.write(file) || !output.commit()) {
    const int error = errno;
    report.error("Error writing PCX file " + name + ": " + system_reason(error) + ".");
    return false;
  }
  report.progress("PCX file saved.");
  return true;
}
