#include "quarvel/error.h"

#include "quarvel/image.h"
#include "resources.h"

namespace quarvel {

std::int64_t error::named(std::initializer_list<std::pair<errc, std::size_t>> places) const {
  for (const auto& [code, place] : places) {
    if (code == code_) return numbers_[place];
  }
  return 0;
}

std::int64_t error::first_byte() const { return named({{errc::unknown_format, 0}}); }
std::int64_t error::width() const {
  return named({{errc::image_too_large, 0},
                {errc::line_too_short, 1},
                {errc::data_too_short, 0},
                {errc::no_pixels, 0},
                {errc::line_too_wide, 0}});
}
std::int64_t error::height() const {
  return named({{errc::image_too_large, 1}, {errc::data_too_short, 1}, {errc::no_pixels, 1}});
}
std::int64_t error::file_bytes() const { return named({{errc::header_too_short, 0}, {errc::palette_too_short, 0}}); }
pnm_field error::field() const { return static_cast<pnm_field>(named({{errc::header_malformed, 0}})); }
std::int64_t error::encoding() const { return named({{errc::unknown_encoding, 0}}); }
std::int64_t error::bits_per_pixel() const { return named({{errc::unknown_layout, 0}, {errc::line_too_short, 2}}); }
std::int64_t error::planes() const { return named({{errc::unknown_layout, 1}}); }
std::int64_t error::bytes_per_line() const { return named({{errc::line_too_short, 0}, {errc::line_too_wide, 1}}); }
std::int64_t error::padded_row_bytes() const { return named({{errc::data_too_short, 2}}); }
std::int64_t error::data_bytes() const { return named({{errc::data_too_short, 3}}); }
std::int64_t error::column() const { return named({{errc::sample_malformed, 0}}); }
std::int64_t error::row() const { return named({{errc::sample_malformed, 1}}); }
std::int64_t error::paper() const { return named({{errc::no_drawing, 0}}); }
std::int64_t error::level() const { return named({{errc::no_drawing, 1}}); }
std::int64_t error::drawing_width() const { return named({{errc::larger_than_drawing, 0}}); }
std::int64_t error::drawing_height() const { return named({{errc::larger_than_drawing, 1}}); }
std::int64_t error::bytes_wanted() const { return named({{errc::target_no_memory, 0}}); }

bool error::ran_short() const {
  switch (code_) {
    case errc::source_no_memory:
    case errc::target_no_memory:
    case errc::output_no_memory:
      return true;
    case errc::source_unopenable:
    case errc::output_unopenable:
      return want_of_resources(system_);
    default:
      return false;
  }
}

std::string_view field_name(pnm_field field) {
  switch (field) {
    case pnm_field::magic:
      return "magic number";
    case pnm_field::width:
      return "width";
    case pnm_field::height:
      return "height";
    case pnm_field::maxval:
      return "maxval";
    case pnm_field::depth:
      return "depth";
    case pnm_field::tuple_type:
      return "tuple type";
    case pnm_field::header_end:
      return "end";
  }
  return "";
}

std::string_view format_name(image_format format) {
  switch (format) {
    case image_format::pcx:
      return "PCX";
    case image_format::pbm:
      return "PBM";
    case image_format::pgm:
      return "PGM";
    case image_format::ppm:
      return "PPM";
    case image_format::pnm:
      return "PNM";
    case image_format::pam:
      return "PAM";
    case image_format::png:
      return "PNG";
    case image_format::tiff:
      return "TIFF";
  }
  return "PCX";
}

std::string to_string(const error& failure) {
  const std::optional<image_format> format = failure.format();
  const std::string file = format ? "The " + std::string(format_name(*format)) + " file" : "The file";
  const std::string reason = system_reason(failure.system());
  const auto n = [](std::int64_t value) { return std::to_string(value); };
  switch (failure.code()) {
    case errc::ok:
      return "Nothing went wrong.";
    case errc::source_unopenable:
      return "The source could not be opened: " + reason + ".";
    case errc::source_not_regular:
      return failure.system() != 0 ? "The source could not be opened: " + reason + "."
                                   : std::string("The source is not a regular file.");
    case errc::source_no_memory:
      return "The memory to read the source could not be obtained.";
    case errc::source_unreadable:
      return "The source could not be read: " + reason + ".";
    case errc::source_changed:
      return "The source was cut short while it was read.";
    case errc::unknown_format:
      return "The source is not an image of a format read here: its first byte is " + n(failure.first_byte()) + ".";
    case errc::image_too_large:
      return file + " claims " + n(failure.width()) + " x " + n(failure.height()) +
             " pixels: a reduction takes from 1 x 1 up to 4294967296 pixels.";
    case errc::header_too_short:
      return file + "'s " + n(failure.file_bytes()) + " bytes can't hold a header.";
    case errc::header_malformed: {
      const std::string_view field = field_name(failure.field());
      return file + "'s header has " + (field.empty() ? "a field" : "its " + std::string(field)) +
             " missing or malformed.";
    }
    case errc::unsupported_image:
      return file + " holds " + failure.text() + ", which is not read here.";
    case errc::decoder_failed:
      return file + " is damaged: " + failure.text() + ".";
    case errc::unknown_encoding:
      return file + " has the encoding " + n(failure.encoding()) + ", neither run-length (1) nor uncompressed (0).";
    case errc::true_colour:
      return file + " holds 24-bit colour (8 bits in 3 planes), not a palette image.";
    case errc::unknown_layout:
      return file + " has " + n(failure.bits_per_pixel()) + " bits per pixel in " + n(failure.planes()) +
             " planes, not a palette layout read here.";
    case errc::palette_too_short:
      return file + "'s " + n(failure.file_bytes()) + " bytes can't hold a header and a palette.";
    case errc::line_too_short:
      return file + "'s BytesPerLine of " + n(failure.bytes_per_line()) + " is too small for " + n(failure.width()) +
             " pixels of " + n(failure.bits_per_pixel()) + " bits.";
    case errc::data_too_short:
      return file + "'s header claims " + n(failure.width()) + " x " + n(failure.height()) + " pixels" +
             (failure.padded_row_bytes() > 0 ? " in rows of " + n(failure.padded_row_bytes()) + " bytes" : "") +
             ", more than its " + n(failure.data_bytes()) + " bytes of pixel data can hold.";
    case errc::data_ends_early:
      return file + "'s pixel data ends before the image is complete.";
    case errc::sample_malformed:
      return file + "'s sample at column " + n(failure.column()) + " of row " + n(failure.row()) +
             " is not a number up to its maxval.";
    case errc::colours_undetermined:
      return "The paper and the ink can't be told apart: the first and last pixels differ, or there are none.";
    case errc::no_drawing:
      if (failure.paper() < 0) {
        return file + " holds no drawing: no pixel is darker than the level " + n(failure.level()) + ".";
      }
      return file + " holds no drawing: every pixel is the paper, colour " + n(failure.paper()) + ".";
    case errc::no_ink_to_clip:
      return "The raster holds no ink to clip to.";
    case errc::no_pixels:
      return "The size " + n(failure.width()) + " x " + n(failure.height()) +
             " has no pixels: each side must be at least 1.";
    case errc::larger_than_drawing:
      return "The size is larger than the drawing, which is " + n(failure.drawing_width()) + " x " +
             n(failure.drawing_height()) + ".";
    case errc::line_too_wide:
      return "The width " + n(failure.width()) + " is too wide for the PCX layout: a scan line of " +
             n(failure.bytes_per_line()) + " bytes does not fit the 16-bit BytesPerLine field.";
    case errc::target_no_memory:
      return "The " + n(failure.bytes_wanted()) + " bytes of memory for the result's raster could not be obtained.";
    case errc::output_is_source:
      return "The output is the source itself.";
    case errc::output_is_standard_output:
      return "The output is standard output, which carries the program's own lines.";
    case errc::output_exists:
      return "The output exists, and the request keeps it.";
    case errc::output_unopenable:
      return "The output could not be opened: " + reason + ".";
    case errc::output_dangling_link:
      return "The output is a symbolic link to " + failure.text() + ", which does not exist.";
    case errc::output_foreign_descriptor:
      return "The output names a descriptor that is not the program's own.";
    case errc::output_no_memory:
      return "The memory to encode the output could not be obtained.";
    case errc::output_unwritable:
      return "The output could not be written: " + reason + ".";
    case errc::name_invalid: {
      std::string name;
      for (const char c : failure.text()) {
        if (c == '\0') name += "\\0";
        else name += c;
      }
      return "The name \"" + name + "\" holds a NUL byte, which no file's name can.";
    }
    case errc::library_unavailable:
      return (format ? "The library that reads and writes " + std::string(format_name(*format)) + " files"
                     : std::string("A format's library")) +
             " could not be loaded: " + failure.text() + ".";
  }
  return "Error " + n(static_cast<int>(failure.code())) + ", of no code known here.";
}

}  // namespace quarvel
