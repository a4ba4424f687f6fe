// What went wrong in a step, as a value: a code, the numbers (and at most one text) needed to say it,
// and the format of the file it concerns, where it concerns one. The library prints nothing; a front
// end turns an error into its own words, or prints the library's sentence (to_string).
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quarvel {

enum class image_format : std::uint8_t;

// The header fields a header_malformed error names.
enum class pnm_field : std::uint8_t { magic, width, height, maxval, depth, tuple_type, header_end };
// The field's name as the sentences say it ("maxval", "tuple type", ...); empty for no field.
std::string_view field_name(pnm_field field);

// Each code's numbers, in the order the library gives them, are listed beside it, and error's
// accessors read them by name; `system` is an errno value where one applies.
enum class errc : std::uint8_t {
  ok,

  // Reading the source.
  source_unopenable,    // system
  source_not_regular,   // system: EISDIR for a directory, 0 for any other file that is not regular
  source_no_memory,     //
  source_unreadable,    // system
  source_changed,       // the file was cut short (lost bytes) while it was read

  // Judging the file, before any memory is taken for its pixels.
  unknown_format,       // first byte: not PCX, nor (reading a source) any other format read here
  image_too_large,      // width, height: more pixels than a reduction takes
  header_too_short,     // file bytes
  header_malformed,     // the field (pnm_field) that is missing, not a number or out of range
  unsupported_image,    // text: what the file holds that is not read here
  decoder_failed,       // text: the format library's reason
  unknown_encoding,     // Encoding
  true_colour,          // (8 bits in 3 planes)
  unknown_layout,       // BitsPerPixel, NPlanes
  palette_too_short,    // file bytes
  line_too_short,       // BytesPerLine, width, BitsPerPixel
  data_too_short,       // width, height, bytes of a padded row (0 when rows are not padded), data bytes
  data_ends_early,      // the pixel data ended before the image was complete
  sample_malformed,     // column, row: a sample of plain (text) data is not a number or above the maxval

  // Paper and ink.
  colours_undetermined,  // the first and last pixels differ (or there are none)
  no_drawing,            // paper, level: every pixel is paper (the paper -1 where pixels were judged
                         // by lightness, none darker than the level)
  no_ink_to_clip,        // a raster whose ink is not found

  // The size of the result.
  no_pixels,            // width, height: a side below 1
  larger_than_drawing,  // drawing width, drawing height: the size asked for exceeds the drawing
  line_too_wide,        // width, BytesPerLine: a scan line that does not fit the 16-bit field
  target_no_memory,     // bytes wanted: the result's raster

  // The output.
  output_is_source,           // (the request names both files)
  output_is_standard_output,  // where standard output carries the front end's own lines
  output_exists,              // a file the request keeps
  output_unopenable,          // system
  output_dangling_link,       // text: the path the link holds
  output_foreign_descriptor,  // a descriptor link of another process
  output_no_memory,           //
  output_unwritable,          // system

  // A name given to the library.
  name_invalid,  // text: the name

  // A format's library, loaded when a file of that format is first read or written.
  library_unavailable,  // text: the loader's reason
};

class error {
 public:
  error() = default;
  // The numbers in the order the code lists them.
  explicit error(errc code, std::array<std::int64_t, 4> numbers = {}, int system = 0,
                 std::string text = {})
      : code_(code), numbers_(numbers), system_(system), text_(std::move(text)) {}
  static error from_system(errc code, int system) { return error(code, {}, system); }

  // The same error, said of a file of `format`; an error not said of one concerns no format.
  error about(image_format format) && {
    format_ = format;
    return std::move(*this);
  }

  errc code() const { return code_; }
  // Whether nothing went wrong.
  bool ok() const { return code_ == errc::ok; }
  int system() const { return system_; }
  const std::string& text() const { return text_; }
  std::optional<image_format> format() const { return format_; }

  // The numbers by name, of the codes listed beside each; 0 for any other code.
  std::int64_t first_byte() const;        // unknown_format
  std::int64_t width() const;             // image_too_large, line_too_short, data_too_short, no_pixels,
                                          // line_too_wide
  std::int64_t height() const;            // image_too_large, data_too_short, no_pixels
  std::int64_t file_bytes() const;        // header_too_short, palette_too_short
  pnm_field field() const;                // header_malformed
  std::int64_t encoding() const;          // unknown_encoding
  std::int64_t bits_per_pixel() const;    // unknown_layout, line_too_short
  std::int64_t planes() const;            // unknown_layout
  std::int64_t bytes_per_line() const;    // line_too_short, line_too_wide
  std::int64_t padded_row_bytes() const;  // data_too_short
  std::int64_t data_bytes() const;        // data_too_short
  std::int64_t column() const;            // sample_malformed
  std::int64_t row() const;               // sample_malformed
  std::int64_t paper() const;             // no_drawing
  std::int64_t level() const;             // no_drawing
  std::int64_t drawing_width() const;     // larger_than_drawing
  std::int64_t drawing_height() const;    // larger_than_drawing
  std::int64_t bytes_wanted() const;      // target_no_memory

  // A failure for want of descriptors or memory: the machine's limits, which the same step may not
  // meet once fewer reductions run at once.
  bool ran_short() const;

  bool operator==(const error&) const = default;

 private:
  // The number at the place the code keeps it, among the codes `places` lists; 0 for another code.
  std::int64_t named(std::initializer_list<std::pair<errc, std::size_t>> places) const;

  errc code_ = errc::ok;
  std::array<std::int64_t, 4> numbers_{};
  int system_ = 0;
  std::string text_;
  std::optional<image_format> format_;
};

// What went wrong as one plain English sentence, its numbers, text and reason filled in, for a
// program that words no errors of its own ("The PNG file is damaged: IDAT stream error."). It names
// no file: the caller knows which it gave.
std::string to_string(const error& failure);

// A step's value, or the error that stopped it.
template <typename T>
class result {
 public:
  result(T value) : value_(std::move(value)) {}  // NOLINT: a value is a result
  result(error failure) : error_(std::move(failure)) {}  // NOLINT: so is an error
  result(errc code) : error_(code) {}  // NOLINT: an error without numbers

  // Whether the step gave its value.
  bool ok() const { return has_value(); }
  bool has_value() const { return value_.has_value(); }
  T& operator*() { return *value_; }
  const T& operator*() const { return *value_; }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }
  // ok() when there is a value.
  const error& failure() const { return error_; }

 private:
  std::optional<T> value_;
  error error_;
};

}  // namespace quarvel
