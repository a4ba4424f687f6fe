#include "quarvel/error.h"

#include <system_error>

#include "quarvel/image.h"
#include "resources.h"

namespace quarvel {
namespace {

// The reason behind an errno value, as the system says it; safe on any thread, unlike strerror.
std::string system_reason(int error_number) {
  return std::error_code(error_number, std::generic_category()).message();
}

std::string number(const error& e, std::size_t i) { return std::to_string(e.number(i)); }

}  // namespace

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
  const std::string file = "The " + std::string(format_name(failure.format())) + " file";
  const auto n = [&](std::size_t i) { return number(failure, i); };
  const std::string reason = system_reason(failure.system());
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
      return "The source is not an image of a format read here: its first byte is " + n(0) + ".";
    case errc::image_too_large:
      return file + " claims " + n(0) + " x " + n(1) + " pixels: a reduction takes from 1 x 1 up to 4294967296 pixels.";
    case errc::header_too_short:
      return file + "'s " + n(0) + " bytes can't hold a header.";
    case errc::header_malformed: {
      const std::string_view field = field_name(static_cast<pnm_field>(failure.number(0)));
      return file + "'s header has " + (field.empty() ? "a field" : "its " + std::string(field)) +
             " missing or malformed.";
    }
    case errc::unsupported_image:
      return file + " holds " + failure.text() + ", which is not read here.";
    case errc::decoder_failed:
      return file + " is damaged: " + failure.text() + ".";
    case errc::unknown_encoding:
      return file + " has the encoding " + n(0) + ", neither run-length (1) nor uncompressed (0).";
    case errc::true_colour:
      return file + " holds 24-bit colour (8 bits in 3 planes), not a palette image.";
    case errc::unknown_layout:
      return file + " has " + n(0) + " bits per pixel in " + n(1) + " planes, not a palette layout read here.";
    case errc::palette_too_short:
      return file + "'s " + n(0) + " bytes can't hold a header and a palette.";
    case errc::line_too_short:
      return file + "'s BytesPerLine of " + n(0) + " is too small for " + n(1) + " pixels of " + n(2) + " bits.";
    case errc::data_too_short:
      return file + "'s header claims " + n(0) + " x " + n(1) + " pixels" +
             (failure.number(2) > 0 ? " in rows of " + n(2) + " bytes" : "") + ", more than its " + n(3) +
             " bytes of pixel data can hold.";
    case errc::data_ends_early:
      return file + "'s pixel data ends before the image is complete.";
    case errc::sample_malformed:
      return file + "'s sample at column " + n(0) + " of row " + n(1) + " is not a number up to its maxval.";
    case errc::colors_undetermined:
      return "The paper and the ink can't be told apart: the first and last pixels differ, or there are none.";
    case errc::no_drawing:
      if (failure.number(0) < 0) return file + " holds no drawing: no pixel is darker than the level " + n(1) + ".";
      return file + " holds no drawing: every pixel is the paper, colour " + n(0) + ".";
    case errc::no_ink_to_clip:
      return "The raster holds no ink to clip to.";
    case errc::no_pixels:
      return "The size " + n(0) + " x " + n(1) + " has no pixels: each side must be at least 1.";
    case errc::larger_than_drawing:
      return "The size is larger than the drawing, which is " + n(0) + " x " + n(1) + ".";
    case errc::line_too_wide:
      return "The width " + n(0) + " is too wide for the PCX layout: a scan line of " + n(1) +
             " bytes does not fit the 16-bit BytesPerLine field.";
    case errc::target_no_memory:
      return "The " + n(0) + " bytes of memory for the result's raster could not be obtained.";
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
    case errc::library_unavailable:
      return "The library that reads and writes " + std::string(format_name(failure.format())) +
             " files could not be loaded: " + failure.text() + ".";
  }
  return "Error " + std::to_string(static_cast<int>(failure.code())) + ", of no code known here.";
}

}  // namespace quarvel
