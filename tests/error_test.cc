// The interface's values: an error's and an event's numbers read by name, and the format they are
// said of.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

#include "test_images.h"

namespace {

// Each name reads the place its code keeps it, and 0 from a code that has none by that name.
TEST(ErrorNumbers, EachNameReadsItsCodesPlace) {
  using number_of = std::function<std::int64_t(const error&)>;
  const struct {
    const char* name;
    number_of read;
    error failure;
    std::int64_t number;
  } cases[] = {
      {"first_byte", &error::first_byte, error(errc::unknown_format, {71}), 71},
      {"width", &error::width, error(errc::image_too_large, {70000, 90000}), 70000},
      {"height", &error::height, error(errc::image_too_large, {70000, 90000}), 90000},
      {"file_bytes", &error::file_bytes, error(errc::header_too_short, {100}), 100},
      {"file_bytes", &error::file_bytes, error(errc::palette_too_short, {800}), 800},
      {"field", [](const error& e) { return static_cast<std::int64_t>(e.field()); },
       error(errc::header_malformed, {static_cast<int>(pnm_field::maxval)}), static_cast<int>(pnm_field::maxval)},
      {"encoding", &error::encoding, error(errc::unknown_encoding, {2}), 2},
      {"bits_per_pixel", &error::bits_per_pixel, error(errc::unknown_layout, {4, 2}), 4},
      {"planes", &error::planes, error(errc::unknown_layout, {4, 2}), 2},
      {"bytes_per_line", &error::bytes_per_line, error(errc::line_too_short, {2, 40, 1}), 2},
      {"width", &error::width, error(errc::line_too_short, {2, 40, 1}), 40},
      {"bits_per_pixel", &error::bits_per_pixel, error(errc::line_too_short, {2, 40, 1}), 1},
      {"width", &error::width, error(errc::data_too_short, {3, 2, 8, 5}), 3},
      {"height", &error::height, error(errc::data_too_short, {3, 2, 8, 5}), 2},
      {"padded_row_bytes", &error::padded_row_bytes, error(errc::data_too_short, {3, 2, 8, 5}), 8},
      {"data_bytes", &error::data_bytes, error(errc::data_too_short, {3, 2, 8, 5}), 5},
      {"column", &error::column, error(errc::sample_malformed, {3, 7}), 3},
      {"row", &error::row, error(errc::sample_malformed, {3, 7}), 7},
      {"paper", &error::paper, error(errc::no_drawing, {-1, 128}), -1},
      {"level", &error::level, error(errc::no_drawing, {-1, 128}), 128},
      {"width", &error::width, error(errc::no_pixels, {0, 2}), 0},
      {"height", &error::height, error(errc::no_pixels, {0, 2}), 2},
      {"drawing_width", &error::drawing_width, error(errc::larger_than_drawing, {589, 416}), 589},
      {"drawing_height", &error::drawing_height, error(errc::larger_than_drawing, {589, 416}), 416},
      {"width", &error::width, error(errc::line_too_wide, {70000, 65536}), 70000},
      {"bytes_per_line", &error::bytes_per_line, error(errc::line_too_wide, {70000, 65536}), 65536},
      {"bytes_wanted", &error::bytes_wanted, error(errc::target_no_memory, {4000000}), 4000000},
      // Codes without the name.
      {"width", &error::width, error(errc::larger_than_drawing, {589, 416}), 0},
      {"first_byte", &error::first_byte, error(errc::header_too_short, {100}), 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.read(c.failure), c.number) << c.name << " of errc " << static_cast<int>(c.failure.code());
  }
}

TEST(EventNumbers, EachNameReadsItsKindsPlace) {
  using number_of = std::function<std::int64_t(const event&)>;
  const event decoding{event::kind::decoding, {640, 480}};
  const event clipped{event::kind::clipped, {12, 40, 600, 455}};
  const event encoding{event::kind::encoding, {100, 70}};
  const struct {
    const char* name;
    number_of read;
    const event& reached;
    std::int64_t number;
  } cases[] = {
      {"width", &event::width, decoding, 640},  {"height", &event::height, decoding, 480},
      {"left", &event::left, clipped, 12},       {"top", &event::top, clipped, 40},
      {"right", &event::right, clipped, 600},    {"bottom", &event::bottom, clipped, 455},
      {"width", &event::width, encoding, 100},  {"height", &event::height, encoding, 70},
      {"width", &event::width, clipped, 0},      {"left", &event::left, decoding, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.read(c.reached), c.number) << c.name << " of kind " << static_cast<int>(c.reached.what);
  }
}

// An error or an event not said of a file concerns no format, and the library's sentence names none.
TEST(Formats, WhatIsNotSaidOfAFileConcernsNoFormat) {
  EXPECT_FALSE(error(errc::data_ends_early).format().has_value());
  EXPECT_EQ(error(errc::data_ends_early).about(image_format::png).format(), image_format::png);
  EXPECT_FALSE(event{event::kind::saved}.format.has_value());
  const struct {
    error failure;
    const char* said;
  } cases[] = {
      {error(errc::data_ends_early), "The file's pixel data ends before the image is complete."},
      {error(errc::data_ends_early).about(image_format::pgm),
       "The PGM file's pixel data ends before the image is complete."},
      {error(errc::library_unavailable, {}, 0, "gone"), "A format's library could not be loaded: gone."},
      {error(errc::library_unavailable, {}, 0, "gone").about(image_format::tiff),
       "The library that reads and writes TIFF files could not be loaded: gone."},
  };
  for (const auto& c : cases) EXPECT_EQ(to_string(c.failure), c.said);
}

}  // namespace
