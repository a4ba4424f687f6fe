// The reader of PBM, PGM, PPM and PAM. It takes the first image of a file: P1 to P3 (plain: decimal samples, comments from # to
// the end of a line anywhere between them, PBM's digits needing no space between them), P4 to P6
// (raw: after the header's last number one whitespace byte, then the rows; PBM packs 8 pixels to a
// byte, 1 black, the leftmost in the high bit, rows padded to a byte; samples above maxval 255 are
// two bytes, big-endian) and P7 (PAM: WIDTH, HEIGHT, DEPTH, MAXVAL and TUPLTYPE lines up to ENDHDR;
// rows as in P5 and P6, DEPTH samples to a pixel). Every sample is checked against the maxval, as
// netpbm checks it.
#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <string_view>

#include "source_image.h"

namespace quarvel {
namespace {

constexpr unsigned largest_maxval = 65535;

bool is_space(std::uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool is_digit(std::uint8_t c) { return c >= '0' && c <= '9'; }

// A cursor over the file's bytes.
class text_cursor {
 public:
  text_cursor(std::span<const std::uint8_t> file, std::size_t at) : file_(file), at_(at) {}

  // Skips whitespace and comments (from # to the end of the line).
  void skip_space() {
    while (at_ < file_.size()) {
      if (file_[at_] == '#') {
        while (at_ < file_.size() && file_[at_] != '\n' && file_[at_] != '\r') ++at_;
      } else if (is_space(file_[at_])) {
        ++at_;
      } else {
        return;
      }
    }
  }
  // A decimal number after any space and comments, at most `largest` (below 2^62); nothing when
  // there is none or it is larger.
  std::optional<std::int64_t> number(std::int64_t largest) {
    skip_space();
    if (at_ == file_.size() || !is_digit(file_[at_])) return std::nullopt;
    std::int64_t value = 0;  // held at largest + 1 once past it, every digit taken
    while (at_ < file_.size() && is_digit(file_[at_])) value = std::min(value * 10 + (file_[at_++] - '0'), largest + 1);
    if (value > largest) return std::nullopt;
    return value;
  }
  // A plain PBM digit, which needs no space before the next.
  std::optional<std::int64_t> bit() {
    skip_space();
    if (at_ == file_.size() || (file_[at_] != '0' && file_[at_] != '1')) return std::nullopt;
    return file_[at_++] - '0';
  }
  // The rest of the line, without the line break.
  std::string_view line() {
    const std::size_t begin = at_;
    while (at_ < file_.size() && file_[at_] != '\n') ++at_;
    const std::size_t end = at_;
    if (at_ < file_.size()) ++at_;
    return {reinterpret_cast<const char*>(file_.data()) + begin, end - begin};
  }
  bool at_end() const { return at_ == file_.size(); }
  std::uint8_t peek() const { return file_[at_]; }
  void advance() { ++at_; }
  std::size_t offset() const { return at_; }

 private:
  std::span<const std::uint8_t> file_;
  std::size_t at_;
};

// What the header says.
struct pnm_header {
  image_format format = image_format::pbm;
  bool plain = false;
  std::int64_t width = 0;
  std::int64_t height = 0;
  unsigned maxval = 1;
  int depth = 1;          // samples to a pixel
  bool has_alpha = false; // the last sample is alpha
  bool packed_bits = false;  // raw PBM: 8 pixels to a byte, 1 black
  std::size_t raster = 0;    // where the rows begin

  std::int64_t sample_bytes() const { return maxval > 255 ? 2 : 1; }
  std::int64_t row_bytes() const { return packed_bits ? (width + 7) / 8 : width * depth * sample_bytes(); }
};

error malformed(image_format format, pnm_field field) {
  return error(errc::header_malformed, {static_cast<std::int64_t>(field)}).about(format);
}

// Tuple types read, by name: samples to a pixel and whether the last is alpha.
struct tuple_type {
  std::string_view name;
  int depth;
  bool alpha;
};
constexpr std::array<tuple_type, 6> tuple_types = {{{"BLACKANDWHITE", 1, false},
                                                    {"GRAYSCALE", 1, false},
                                                    {"RGB", 3, false},
                                                    {"BLACKANDWHITE_ALPHA", 2, true},
                                                    {"GRAYSCALE_ALPHA", 2, true},
                                                    {"RGB_ALPHA", 4, true}}};

result<pnm_header> read_pam_header(std::span<const std::uint8_t> file) {
  constexpr image_format pam = image_format::pam;
  pnm_header h;
  h.format = pam;
  text_cursor in(file, 2);
  if (in.at_end() || !is_space(in.peek())) return malformed(pam, pnm_field::magic);
  in.line();
  std::optional<std::int64_t> width, height, depth, maxval;
  std::string tuple;
  const auto field_number = [](std::string_view rest, std::int64_t largest) -> std::optional<std::int64_t> {
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(rest.data()), rest.size());
    text_cursor number(bytes, 0);
    std::optional<std::int64_t> value = number.number(largest);
    number.skip_space();
    return number.at_end() ? value : std::nullopt;
  };
  while (true) {
    if (in.at_end()) return malformed(pam, pnm_field::header_end);
    std::string_view line = in.line();
    while (!line.empty() && is_space(static_cast<std::uint8_t>(line.front()))) line.remove_prefix(1);
    while (!line.empty() && is_space(static_cast<std::uint8_t>(line.back()))) line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    const std::size_t space = std::min(line.find_first_of(" \t"), line.size());
    const std::string_view key = line.substr(0, space);
    std::string_view rest = line.substr(space);
    while (!rest.empty() && is_space(static_cast<std::uint8_t>(rest.front()))) rest.remove_prefix(1);
    constexpr std::int64_t largest = std::int64_t{1} << 40;
    if (key == "ENDHDR") break;
    if (key == "WIDTH") {
      if (!(width = field_number(rest, largest))) return malformed(pam, pnm_field::width);
    } else if (key == "HEIGHT") {
      if (!(height = field_number(rest, largest))) return malformed(pam, pnm_field::height);
    } else if (key == "DEPTH") {
      if (!(depth = field_number(rest, largest))) return malformed(pam, pnm_field::depth);
    } else if (key == "MAXVAL") {
      if (!(maxval = field_number(rest, largest))) return malformed(pam, pnm_field::maxval);
    } else if (key == "TUPLTYPE") {
      if (!tuple.empty()) tuple += ' ';
      tuple += rest;
    } else {
      return malformed(pam, pnm_field::header_end);
    }
  }
  if (!width) return malformed(pam, pnm_field::width);
  if (!height) return malformed(pam, pnm_field::height);
  if (!depth || *depth < 1) return malformed(pam, pnm_field::depth);
  if (!maxval || *maxval < 1 || *maxval > largest_maxval) return malformed(pam, pnm_field::maxval);
  const auto known = std::find_if(tuple_types.begin(), tuple_types.end(),
                                  [&](const tuple_type& t) { return t.name == tuple; });
  if (known == tuple_types.end()) {
    return error(errc::unsupported_image, {}, 0, "tuple type \"" + tuple + "\"").about(pam);
  }
  if (known->depth != *depth) return malformed(pam, pnm_field::depth);
  h.width = *width;
  h.height = *height;
  h.depth = known->depth;
  h.has_alpha = known->alpha;
  h.maxval = static_cast<unsigned>(*maxval);
  h.raster = in.offset();
  return h;
}

result<pnm_header> read_header(std::span<const std::uint8_t> file, image_format format) {
  if (file[1] == '7') return read_pam_header(file);
  pnm_header h;
  h.format = format;
  h.plain = file[1] <= '3';
  h.depth = format == image_format::ppm ? 3 : 1;
  h.packed_bits = format == image_format::pbm && !h.plain;
  text_cursor in(file, 2);
  if (in.at_end() || (!is_space(in.peek()) && in.peek() != '#')) return malformed(format, pnm_field::magic);
  constexpr std::int64_t largest = std::int64_t{1} << 40;
  const std::optional<std::int64_t> width = in.number(largest);
  if (!width) return malformed(format, pnm_field::width);
  const std::optional<std::int64_t> height = in.number(largest);
  if (!height) return malformed(format, pnm_field::height);
  h.width = *width;
  h.height = *height;
  if (format != image_format::pbm) {
    const std::optional<std::int64_t> maxval = in.number(largest_maxval);
    if (!maxval || *maxval < 1) return malformed(format, pnm_field::maxval);
    h.maxval = static_cast<unsigned>(*maxval);
  }
  // One whitespace byte (or a comment to the end of its line) ends a raw header; a plain raster's
  // samples may follow any amount of either.
  if (!h.plain) {
    if (in.at_end()) return malformed(format, pnm_field::header_end);
    if (in.peek() == '#') in.line();
    else if (is_space(in.peek())) in.advance();
    else return malformed(format, pnm_field::header_end);
  }
  h.raster = in.offset();
  return h;
}

// Raw rows: a byte range of the file each. Raw PBM's are handed out packed as they are too.
class raw_rows final : public packed_row_decoder {
 public:
  raw_rows(std::span<const std::uint8_t> file, const pnm_header& h)
      : file_(file), h_(h), at_(h.raster), samples_(h.packed_bits ? 0 : static_cast<std::size_t>(h.width * h.depth)) {}

  error next_packed(std::uint8_t* bits) override {
    const std::uint8_t* row = take_row();
    if (row == nullptr) return error(errc::data_ends_early).about(h_.format);
    std::memcpy(bits, row, static_cast<std::size_t>(h_.row_bytes()));
    return {};
  }

  error next(std::uint8_t* values) override {
    const std::uint8_t* row = take_row();
    if (row == nullptr) return error(errc::data_ends_early).about(h_.format);
    if (h_.packed_bits) {
      for (std::int64_t x = 0; x < h_.width; ++x) values[x] = (row[x / 8] >> (7 - x % 8)) & 1 ? 0 : 255;
      return {};
    }
    const std::int64_t count = h_.width * h_.depth;
    for (std::int64_t i = 0; i < count; ++i) {
      const unsigned sample = h_.sample_bytes() == 2 ? unsigned{row[2 * i]} << 8 | row[2 * i + 1] : row[i];
      if (sample > h_.maxval) return error(errc::sample_malformed, {i / h_.depth, y_ - 1}).about(h_.format);
      samples_[static_cast<std::size_t>(i)] = maxval_to_8_bits(sample, h_.maxval);
    }
    if (y_ == 1 && h_.has_alpha) first_alpha_ = samples_[static_cast<std::size_t>(h_.depth - 1)];
    lightness_of_samples(samples_.data(), h_.depth, h_.width, values);
    return {};
  }

  std::uint8_t first_alpha() const override { return first_alpha_; }

 private:
  // The next row's bytes, or null when the data ends first.
  const std::uint8_t* take_row() {
    const std::int64_t bytes = h_.row_bytes();
    if (static_cast<std::int64_t>(file_.size() - at_) < bytes) return nullptr;
    const std::uint8_t* row = file_.data() + at_;
    at_ += static_cast<std::size_t>(bytes);
    ++y_;
    return row;
  }

  std::span<const std::uint8_t> file_;
  const pnm_header& h_;
  std::size_t at_;
  std::int64_t y_ = 0;
  std::vector<std::uint8_t> samples_;
  std::uint8_t first_alpha_ = 255;
};

// Plain rows: decimal samples (PBM's digits) read one by one.
class plain_rows final : public row_decoder {
 public:
  plain_rows(std::span<const std::uint8_t> file, const pnm_header& h)
      : h_(h), in_(file, h.raster), samples_(static_cast<std::size_t>(h.width * h.depth)) {}

  error next(std::uint8_t* values) override {
    const std::int64_t count = h_.width * h_.depth;
    for (std::int64_t i = 0; i < count; ++i) {
      const std::optional<std::int64_t> sample =
          h_.format == image_format::pbm ? in_.bit() : in_.number(largest_maxval);
      if (!sample && (in_.skip_space(), in_.at_end())) return error(errc::data_ends_early).about(h_.format);
      if (!sample || *sample > h_.maxval) return error(errc::sample_malformed, {i / h_.depth, y_}).about(h_.format);
      samples_[static_cast<std::size_t>(i)] =
          h_.format == image_format::pbm ? (*sample != 0 ? 0 : 255)
                                         : maxval_to_8_bits(static_cast<unsigned>(*sample), h_.maxval);
    }
    if (y_++ == 0 && h_.has_alpha) first_alpha_ = samples_[static_cast<std::size_t>(h_.depth - 1)];
    lightness_of_samples(samples_.data(), h_.depth, h_.width, values);
    return {};
  }

  std::uint8_t first_alpha() const override { return first_alpha_; }

 private:
  const pnm_header& h_;
  text_cursor in_;
  std::int64_t y_ = 0;
  std::vector<std::uint8_t> samples_;
  std::uint8_t first_alpha_ = 255;
};

class pnm_image final : public source_image {
 public:
  pnm_image(std::span<const std::uint8_t> file, const pnm_header& h) : file_(file), header_(h) {
    description_.format = h.format;
    description_.width = static_cast<int>(h.width);
    description_.height = static_cast<int>(h.height);
    description_.packed = h.packed_bits;
    description_.bit_values = {255, 0};  // 1 is black
  }

  result<std::unique_ptr<row_decoder>> rows() const override {
    if (header_.plain) return std::unique_ptr<row_decoder>(std::make_unique<plain_rows>(file_, header_));
    return std::unique_ptr<row_decoder>(std::make_unique<raw_rows>(file_, header_));
  }

 private:
  std::span<const std::uint8_t> file_;
  pnm_header header_;
};

}  // namespace

result<std::unique_ptr<source_image>> open_pnm(std::span<const std::uint8_t> file) {
  const std::optional<image_format> format = format_of_bytes(file);
  const result<pnm_header> h = read_header(file, *format);
  if (!h.ok()) return h.failure();
  if (error refused = check_source_size(h->width, h->height); !refused.ok()) return std::move(refused).about(h->format);
  // The raster must fit in what follows the header before any row is taken: raw rows are their
  // bytes, and a plain sample takes at least a byte (a digit, and PBM's need no space between them).
  const auto rest = static_cast<std::uint64_t>(file.size() - h->raster);
  const auto row_bytes = static_cast<std::uint64_t>(h->plain ? h->width * h->depth : h->row_bytes());
  if (rest / static_cast<std::uint64_t>(h->height) < row_bytes) return error(errc::data_ends_early).about(h->format);
  return std::unique_ptr<source_image>(std::make_unique<pnm_image>(file, *h));
}

}  // namespace quarvel
