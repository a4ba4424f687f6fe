#include "quarvel/pcx.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <ostream>

#include "pcx_reader.h"
#include "banded_encoding.h"
#include "library.h"
#include "pipeline.h"
#include "quarvel/streams.h"
#include "reference.h"
#include "team.h"
#include "writers.h"
#include "test_images.h"

namespace {

using ::testing::PrintToString;

// The whole file, which the image must be able to give.
bytes encoded(const PCX& image) {
  const result<bytes> file = image.encode();
  EXPECT_TRUE(file.has_value()) << PrintToString(file.failure());
  return file.ok() ? *file : bytes{};
}

// The pixel stream of an encoded file: between the header and the marker.
bytes stream_of(const bytes& file) {
  // Without this check a short file would make the two iterators cross. The formula fits only
  // layouts with a palette block: 902 bytes less the 128 of the header, 1 of the marker and 768 of
  // the palette leave 5 of stream.
  if (file.size() < pcx_header_size + pcx_palette_size + 1) return {};
  return bytes(file.begin() + pcx_header_size, file.end() - pcx_palette_size - 1);
}

PCX_header header_of(const bytes& file) {
  PCX_header::bytes raw{};
  // Copies no more than the file holds; header bytes beyond its end stay zero.
  std::copy_n(file.begin(), std::min(file.size(), raw.size()), raw.begin());
  return PCX_header::parse(raw);
}

bytes repeat(std::size_t n, std::uint8_t value) { return bytes(n, value); }

// The pixels the library's reader yields from `file`, stretch by stretch; each stretch must lie in
// its row and begin where the one before it ended.
result<bytes> read_pixels(std::span<const std::uint8_t> file) {
  const result<pcx_plan> plan = plan_decoding(file);
  if (!plan.ok()) return plan.failure();
  const std::int64_t width = plan->width();
  bytes pixels;
  const bool whole = for_each_run(*plan, [&](int y, std::int64_t x, std::int64_t x_end, int value) {
    if (x_end <= x || x_end > width || y * width + x != static_cast<std::int64_t>(pixels.size())) {
      ADD_FAILURE() << "stretch " << x << " to " << x_end << " of row " << y << " after " << pixels.size()
                    << " pixels";
      return false;
    }
    pixels.insert(pixels.end(), static_cast<std::size_t>(x_end - x), static_cast<std::uint8_t>(value));
    return true;
  });
  if (!whole) return error(errc::data_ends_early).about(image_format::pcx);
  EXPECT_EQ(static_cast<std::int64_t>(pixels.size()), width * plan->height());
  return pixels;
}

// Every reader, the library's runs, its raster decoding and the plain reference, gives `pixels` from
// `file`.
void expect_pixels(std::span<const std::uint8_t> file, const bytes& pixels, const std::string& name) {
  const result<bytes> read = read_pixels(file);
  ASSERT_TRUE(read.has_value()) << name << ": " << PrintToString(read.failure());
  EXPECT_EQ(*read, pixels) << name;
  PCX raster;
  ASSERT_TRUE(raster.decode(file).ok()) << name << ": " << PrintToString(raster.decode(file));
  EXPECT_EQ(bytes(raster.data().begin(), raster.data().end()), pixels) << name << ": decode";
  const result<PCX> decoded = reference::decode(file);
  ASSERT_TRUE(decoded.has_value()) << name << ": " << PrintToString(decoded.failure());
  EXPECT_EQ(bytes(decoded->data().begin(), decoded->data().end()), pixels) << name << ": reference";
}

// One raster, row after row in width * height pixels, and the exact stream it must be coded to,
// without header, marker and palette.
struct encode_case {
  const char* name;
  int width;
  int height;
  bytes pixels;
  bytes stream;
};

TEST(Encode, WritesEachRowAsItsOwnRuns) {
  // A byte with its top two bits set is a count in its low six bits, followed by the value: 0xC3,
  // 7 is three sevens. 200 is 0xC8 and would itself look like a count, so even a single one is
  // written as 0xC1, 0xC8, while 5 stands alone. Runs are cut at 62, so 130 zeros become 62 + 62 +
  // 6, or 0xFE, 0xFE and 0xC6 each followed by 0. After 62 of 63 zeros the last one is a plain
  // literal.
  const encode_case cases[] = {
      {"literals and a run", 5, 1, {7, 7, 7, 200, 5}, {0xC3, 7, 0xC1, 0xC8, 5}},
      {"0xBF stands alone", 1, 1, {191}, {0xBF}},
      {"0xC0 needs a run of one", 1, 1, {192}, {0xC1, 0xC0}},
      {"two equal pixels are a run", 2, 1, {10, 10}, {0xC2, 10}},
      {"0xFF between literals", 3, 1, {1, 255, 1}, {1, 0xC1, 0xFF, 1}},
      {"three 0xFF", 3, 1, {255, 255, 255}, {0xC3, 0xFF}},
      {"62 is the longest run", 62, 1, repeat(62, 0), {0xFE, 0}},
      {"63 is 62 and 1", 63, 1, repeat(63, 0), {0xFE, 0, 0}},
      {"124 is two runs", 124, 1, repeat(124, 0), {0xFE, 0, 0xFE, 0}},
      {"130 is 62, 62 and 6", 130, 1, repeat(130, 0), {0xFE, 0, 0xFE, 0, 0xC6, 0}},
      {"a run stops at the row end", 3, 2, repeat(6, 0), {0xC3, 0, 0xC3, 0}},
      {"the row end ends the last run", 2, 2, {5, 5, 5, 6}, {0xC2, 5, 5, 6}},
      {"odd width, no padding", 3, 2, {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6}},
      {"a lone 0xC0 at a row end", 2, 2, {192, 9, 9, 192}, {0xC1, 0xC0, 9, 9, 0xC1, 0xC0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(stream_of(encoded(make_pcx(c.width, c.height, c.pixels))), c.stream) << c.name;
  }
}

// An image without pixels has no file: its header could only claim 65536 pixels a side.
TEST(Encode, RefusesAnImageWithoutPixels) {
  PCX empty;
  EXPECT_EQ(empty.encode().failure(), error(errc::no_pixels, {0, 0}));
  PCX killed = make_pcx(2, 1, {1, 2});
  killed.killPCX();
  EXPECT_EQ(killed.encode().failure(), error(errc::no_pixels, {0, 0}));
  bitmap no_rows;
  ASSERT_TRUE(no_rows.init(3, 0));
  EXPECT_EQ(encode_pcx(no_rows, pcx_kept()).failure(), error(errc::no_pixels, {3, 0}));
}

TEST(Encode, LaysOutHeaderMarkerAndPalette) {
  PCX image;
  PCX_header h = make_header(40, 30, 77);  // a stale size, as cropping leaves it
  h.xmin = 10;
  h.ymin = 4;
  ASSERT_TRUE(image.initPCX(h, make_palette()).ok());
  // Must follow initPCX: it gives the raster a new size while the header still says 40 by 30, so
  // encode has to take the size from the raster.
  ASSERT_TRUE(image.init(3, 1));
  const bytes file = encoded(image);
  ASSERT_GT(file.size(), pcx_header_size + pcx_palette_size);

  const bytes header_bytes(file.begin(), file.begin() + pcx_header_size);
  // All fields but three must come through as given. The far edges are 10 + 3 - 1 = 12 and 4 + 1 -
  // 1 = 4, and the old line length of 77 gives way to 3, one byte for each pixel without padding.
  PCX_header expected = h;
  expected.xmax = 12;  // from the kept Xmin and Ymin
  expected.ymax = 4;
  expected.bytes_per_line = 3;
  const auto raw = expected.serialize();
  EXPECT_EQ(header_bytes, bytes(raw.begin(), raw.end()));
  // The marker sits directly before the palette, and both are found by counting back from the end
  // of the file.
  EXPECT_EQ(file[file.size() - pcx_palette_size - 1], pcx_palette_marker);
  const PCX_palette palette = make_palette();
  EXPECT_TRUE(std::equal(palette.begin(), palette.end(), file.end() - pcx_palette_size));
}

// One file to build and the pixels it must give. with_marker says whether the marker byte precedes
// the palette; the reader has to manage without it.
struct decode_case {
  const char* name;
  PCX_header header;
  bytes stream;
  bool with_marker;
  bytes pixels;
};

TEST(Decode, ExpandsRunsIntoTheRaster) {
  const decode_case cases[] = {
      {"literals and runs", make_header(5, 1), {0xC3, 7, 0xC1, 0xC8, 5}, true, {7, 7, 7, 200, 5}},
      {"without the marker", make_header(5, 1), {0xC3, 7, 0xC1, 0xC8, 5}, false, {7, 7, 7, 200, 5}},
      {"a count of 63", make_header(63, 1), {0xFF, 7}, true, repeat(63, 7)},
      {"a count of 0 adds nothing", make_header(2, 1), {0xC0, 5, 1, 2}, true, {1, 2}},
      {"a run crossing a row end", make_header(3, 2), {0xC6, 0}, false, repeat(6, 0)},
      {"a run passing the end stops there", make_header(3, 1), {0xC5, 9}, false, {9, 9, 9}},
      {"padding dropped",
       make_header(3, 3, 4),
       {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0},
       true,
       {1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {"a run over padding and the next row", make_header(2, 2, 4), {0xC3, 5, 0xC5, 6}, true,
       {5, 5, 6, 6}},
      {"BytesPerLine 0 reads unpadded", make_header(3, 2, 0), {1, 2, 3, 4, 5, 6}, true,
       {1, 2, 3, 4, 5, 6}},
      {"BytesPerLine 1 reads unpadded", make_header(3, 2, 1), {1, 2, 3, 4, 5, 6}, true,
       {1, 2, 3, 4, 5, 6}},
  };
  for (const auto& c : cases) {
    const bytes file = make_file(c.header, c.stream, c.with_marker);
    expect_pixels(file, c.pixels, c.name);
    const result<pcx_plan> plan = plan_decoding(file);
    ASSERT_TRUE(plan.has_value()) << c.name;
    EXPECT_EQ(plan->palette, make_palette()) << c.name;
    // A reduction tells the size it found before anything else.
    recorded_events events;
    (void)reduce_bytes(file, {1, 1}, events.sink());
    ASSERT_FALSE(events.told.empty()) << c.name;
    EXPECT_EQ(events.told.front(),
              (event{event::kind::decoding, {c.header.width(), c.header.height()}, image_format::pcx}))
        << c.name;
  }
}

// Run-length coded data for n bytes of `value`, in runs of 63.
bytes runs_of(std::size_t n, std::uint8_t value) {
  bytes stream;
  // The step runs after the body and takes off what the body just wrote, so n reaches 0 exactly
  // and can't wrap: 130 goes as 63, 63 and 4.
  for (; n > 0; n -= std::min<std::size_t>(n, 63)) {
    stream.insert(stream.end(), {static_cast<std::uint8_t>(pcx_run_flag | std::min<std::size_t>(n, 63)), value});
  }
  return stream;
}

TEST(Header, TheImageSpansXminToXmaxUnlessXminLiesBeyond) {
  struct extent_case {
    const char* name;
    std::uint16_t xmin, ymin, xmax, ymax;
    int width, height;
  };
  // The extent counts both edges: 109 - 10 + 1 = 100. With Xmin 200 beyond Xmax 99 the minimum is
  // ignored and the width is 99 + 1 = 100. The widest image has 65536 columns, one more than 16
  // bits can hold, so widths must be kept in a wider type than the header's fields.
  const extent_case cases[] = {
      {"from 0", 0, 0, 99, 19, 100, 20},
      {"Xmin 10 to Xmax 109", 10, 0, 109, 19, 100, 20},
      {"Ymin 5 to Ymax 24", 0, 5, 99, 24, 100, 20},
      {"Xmin = Xmax is one column", 7, 0, 7, 19, 1, 20},
      {"Xmin beyond Xmax: Xmax + 1", 200, 0, 99, 19, 100, 20},
      {"Ymin beyond Ymax: Ymax + 1", 0, 30, 99, 19, 100, 20},
      {"each axis on its own", 200, 5, 99, 24, 100, 20},
      {"the widest", 0, 0, 65535, 0, 65536, 1},
  };
  for (const auto& c : cases) {
    // BytesPerLine the width cut to 16 bits: 0 for the widest, read as unpadded rows.
    PCX_header h = make_header(1, 1, static_cast<std::uint16_t>(c.width));
    h.xmin = c.xmin, h.ymin = c.ymin, h.xmax = c.xmax, h.ymax = c.ymax;
    const auto pixel_count = static_cast<std::size_t>(c.width * c.height);
    const bytes file = make_file(h, runs_of(pixel_count, 0));
    const result<pcx_plan> plan = plan_decoding(file);
    ASSERT_TRUE(plan.has_value()) << c.name << ": " << PrintToString(plan.failure());
    EXPECT_EQ(plan->width(), c.width) << c.name;
    EXPECT_EQ(plan->height(), c.height) << c.name;
    // The minimum stays in the plan as read, even where it lies beyond the maximum and plays no
    // part in the size.
    EXPECT_EQ(plan->header.xmin, c.xmin) << c.name;
    EXPECT_EQ(plan->header.ymin, c.ymin) << c.name;
    expect_pixels(file, bytes(pixel_count, 0), c.name);
  }
}

TEST(Header, ANewSizeKeepsXminAndYminWhileTheFarEdgeFits) {
  struct placed_case {
    const char* name;
    std::uint16_t xmin, ymin, xmax, ymax;  // before
    int width, height;
    std::uint16_t new_xmin, new_ymin, new_xmax, new_ymax;
  };
  // The minimum is kept as long as minimum + size - 1 is at most 65535: 65436 + 99 = 65535 just
  // fits, whereas 65500 + 99 = 65599 doesn't, so the image moves to 0. The axes are judged
  // separately: Ymin 65535 with 2 rows falls back to 0 while Xmin 3 stays.
  const placed_case cases[] = {
      {"from 0", 0, 0, 639, 479, 100, 20, 0, 0, 99, 19},
      {"from Xmin 10", 10, 0, 649, 479, 100, 20, 10, 0, 109, 19},
      {"from Ymin 5", 0, 5, 639, 484, 100, 20, 0, 5, 99, 24},
      {"Xmin beyond the old Xmax", 50, 0, 3, 1, 4, 2, 50, 0, 53, 1},
      {"Xmax just fits", 65436, 0, 65535, 0, 100, 1, 65436, 0, 65535, 0},
      {"Xmax would pass 65535: from 0", 65500, 0, 99, 0, 100, 1, 0, 0, 99, 0},
      {"Ymax would pass 65535: from 0", 3, 65535, 9, 1, 7, 2, 3, 0, 9, 1},
      {"the widest from Xmin 1", 1, 0, 0, 0, 65536, 1, 0, 0, 65535, 0},
  };
  for (const auto& c : cases) {
    PCX_header h = make_header(1, 1);
    h.xmin = c.xmin, h.ymin = c.ymin, h.xmax = c.xmax, h.ymax = c.ymax;
    h.set_size(c.width, c.height);
    EXPECT_EQ(h.xmin, c.new_xmin) << c.name;
    EXPECT_EQ(h.ymin, c.new_ymin) << c.name;
    EXPECT_EQ(h.xmax, c.new_xmax) << c.name;
    EXPECT_EQ(h.ymax, c.new_ymax) << c.name;
    // Whatever corner was chosen, the header must give back the size that was set.
    EXPECT_EQ(h.width(), c.width) << c.name << ": read back";
    EXPECT_EQ(h.height(), c.height) << c.name << ": read back";
  }
}

TEST(Decode, KeepsEveryHeaderByteButTheSize) {
  PCX_header::bytes raw;
  // Multiplying by an odd number modulo 256 gives all 128 bytes different values, so a field that
  // is lost or swapped with another shows up.
  for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<std::uint8_t>(i * 7 + 3);
  PCX_header h = PCX_header::parse(raw);
  // The pattern is overwritten only where the reader judges a field. Xmin and Ymin keep theirs and
  // lie beyond Xmax 1 and Ymax 0, so the image is 2 by 1, which matches the two pixels of the
  // stream.
  h.manufacturer = pcx_manufacturer;
  h.encoding = pcx_run_length;
  h.bits_per_pixel = 8;
  h.nplanes = 1;
  h.xmax = 1;
  h.ymax = 0;
  h.bytes_per_line = 0;
  const result<PCX> image = reference::decode(make_file(h, {4, 4}));
  ASSERT_TRUE(image.has_value()) << PrintToString(image.failure());
  const bytes file = encoded(*image);
  ASSERT_GE(file.size(), pcx_header_size);
  for (std::size_t i = 0; i < pcx_header_size; ++i) {
    // Bytes 8 to 11 hold Xmax and Ymax, and 66 and 67 BytesPerLine. The writer computes these anew
    // from the raster and the kept minimum, so they may differ from what was read.
    const bool size_field = (i >= 8 && i < 12) || i == 66 || i == 67;
    if (size_field) continue;
    EXPECT_EQ(file[i], h.serialize()[i]) << "header byte " << i;
  }
  EXPECT_EQ(file[66], 2);  // BytesPerLine becomes the width
}

TEST(Decode, ReadsBackWhatItWrote) {
  // Includes the values on both sides of the run flag, 191 and 192, and runs that some widths
  // split: at width 2 the three ones fall into two rows.
  const bytes pixels = {0, 0, 192, 255, 1, 1, 1, 7, 200, 200, 200, 0, 63, 64, 191, 192};
  for (int width : {1, 2, 4, 8, 16}) {
    expect_pixels(encoded(make_pcx(width, 16 / width, pixels)), pixels, "width " + std::to_string(width));
  }
}

// The error a reduction of `file` stops with; `told` the events it must have told on the way.
void expect_refusal(const bytes& file, const error& refusal, const std::vector<event>& told,
                    const std::string& name) {
  recorded_events events;
  // A failure to decode and a failure to reduce come out of the same call, so the events are what
  // show how far it got.
  const result<bytes> reduced = reduce_bytes(file, {1, 1}, events.sink());
  EXPECT_FALSE(reduced.has_value()) << name;
  EXPECT_EQ(reduced.failure(), refusal) << name;
  // The whole list is compared, so an event too many fails as much as a missing one.
  EXPECT_EQ(events.told, told) << name;
}

struct damaged_case {
  const char* name;
  bytes file;
  error refusal;
};

TEST(Decode, RefusesDamagedFilesWithOneError) {
  const auto short_file = [](std::size_t n) {
    bytes file = make_file(make_header(4, 1), {0xC4, 0});
    file.resize(n);
    return file;
  };
  // Each refusal is said of the PCX file.
  constexpr image_format pcx = image_format::pcx;
  const error ends_early = error(errc::data_ends_early).about(pcx);
  const damaged_case cases[] = {
      {"empty", short_file(0), error(errc::header_too_short, {0}).about(pcx)},
      {"1 byte", short_file(1), error(errc::header_too_short, {1}).about(pcx)},
      {"127 bytes", short_file(127), error(errc::header_too_short, {127}).about(pcx)},
      {"128 bytes", short_file(128), error(errc::palette_too_short, {128}).about(pcx)},
      {"895 bytes", short_file(895), error(errc::palette_too_short, {895}).about(pcx)},
      // The marker counts as pixel data: 3 bytes.
      {"more pixels than the stream can hold", make_file(make_header(65535, 65535), {0xFF, 1}),
       error(errc::data_too_short, {65535, 65535, 0, 3}).about(pcx)},
      {"padding the stream can't hold", make_file(make_header(1, 64, 255), {0xFF, 1}, false),
       error(errc::data_too_short, {1, 64, 255, 2}).about(pcx)},
      {"a stream that ends early", make_file(make_header(4, 1), {1, 2}, false), ends_early},
      {"a run into the palette", make_file(make_header(4, 1), {1, 2, 3, 0xC1}, false), ends_early},
      {"runs of count 0 only", make_file(make_header(4, 1), {0xC0, 1, 0xC0, 1, 0xC0, 1}, false),
       ends_early},
  };
  for (const auto& c : cases) {
    // Only a header judged sound is told, before its data turns out short.
    std::vector<event> told;
    if (c.refusal == ends_early) told.push_back({event::kind::decoding, {4, 1}, pcx});
    expect_refusal(c.file, c.refusal, told, c.name);
    EXPECT_EQ(read_pixels(c.file).failure(), c.refusal) << c.name;
    EXPECT_EQ(reference::decode(c.file).failure(), c.refusal) << c.name << ": reference";
    PCX untouched = make_pcx(2, 1, {4, 5});
    EXPECT_EQ(untouched.decode(c.file), c.refusal) << c.name << ": decode";
    EXPECT_EQ(bytes(untouched.data().begin(), untouched.data().end()), bytes({4, 5})) << c.name << ": decode";
  }
}

// Every prefix of a valid file fails cleanly until its pixel data is whole again (the palette is
// the last 768 bytes, wherever the file ends), and no damaged byte makes decoding misbehave.
TEST(Decode, SurvivesTruncationAndFlippedBytes) {
  const bytes file = encoded(make_pcx(5, 3, {7, 7, 7, 200, 5, 1, 1, 1, 1, 1, 0, 192, 0, 192, 0}));
  const std::size_t stream_size = file.size() - pcx_header_size - pcx_palette_size - 1;
  for (std::size_t n = 0; n < file.size(); ++n) {
    const bool whole = n >= pcx_header_size + stream_size + pcx_palette_size;
    EXPECT_EQ(read_pixels(std::span(file).first(n)).has_value(), whole) << n;
    EXPECT_EQ(reference::decode(std::span(file).first(n)).has_value(), whole) << n << ": reference";
  }
  for (std::size_t i = 0; i < file.size(); ++i) {
    for (const int flip : {0x01, 0x80, 0xFF}) {
      bytes damaged = file;
      damaged[i] = static_cast<std::uint8_t>(damaged[i] ^ flip);
      // read_pixels checks that what it reads fills the raster exactly; the reference agrees.
      const result<bytes> read = read_pixels(damaged);
      const result<PCX> decoded = reference::decode(damaged);
      EXPECT_EQ(read.failure(), decoded.failure()) << i << " ^ " << flip;
      if (read.ok() && decoded.ok()) {
        EXPECT_EQ(*read, bytes(decoded->data().begin(), decoded->data().end())) << i << " ^ " << flip;
      }
    }
  }
}

// Bits per pixel, then planes. Of these only 8 bits in one plane has a palette block at the end of
// the file.
constexpr pcx_layout every_layout[] = {{8, 1}, {1, 1}, {2, 1}, {4, 1}, {1, 2}, {1, 3}, {1, 4}};

std::string layout_name(pcx_layout layout) {
  return std::to_string(layout.bits_per_pixel) + "x" + std::to_string(layout.planes);
}

// The palette an image in `layout` is given: make_palette's where the layout has a palette block,
// zeros elsewhere (as a reader gives it).
PCX_palette palette_in(pcx_layout layout) {
  return layout.has_palette_block() ? make_palette() : PCX_palette{};
}

PCX image_in(pcx_layout layout, int width, int height, const bytes& pixels) {
  PCX image;
  EXPECT_TRUE(image.initPCX(PCX_header::for_image(width, height, layout), palette_in(layout)).ok());
  EXPECT_EQ(image.data().size(), pixels.size());
  // Copies no more than the raster holds, so a wrong size is a reported failure and not a write
  // past the end.
  std::copy_n(pixels.begin(), std::min(pixels.size(), image.data().size()), image.data().begin());
  return image;
}

TEST(Layouts, EveryLayoutReadsBackWhatItWrote) {
  struct raster {
    int width, height;
  };
  // The widths lie around byte boundaries of packed pixels: at one bit each, 8 pixels fill a byte,
  // 9 need two and 17 need three, which are written as four because lines are of even length.
  const raster sizes[] = {{1, 1}, {7, 3}, {8, 2}, {9, 2}, {17, 4}, {70, 3}};
  for (const pcx_layout layout : every_layout) {
    const int colours = 1 << layout.index_bits();
    for (const auto& size : sizes) {
      bytes pixels(static_cast<std::size_t>(size.width * size.height));
      for (std::size_t i = 0; i < pixels.size(); ++i) {
        // The remainder keeps each index within the layout's colours; a larger one would have no
        // bits to be stored in and couldn't read back.
        pixels[i] = static_cast<std::uint8_t>((i * 5 + i / 7) % static_cast<std::size_t>(colours));
      }
      const PCX image = image_in(layout, size.width, size.height, pixels);
      const bytes file = encoded(image);
      const std::string name = layout_name(layout) + " " + std::to_string(size.width) + "x" +
                               std::to_string(size.height);
      expect_pixels(file, pixels, name);
      const result<pcx_plan> plan = plan_decoding(file);
      ASSERT_TRUE(plan.has_value()) << name;
      // The header made for the image already holds the line length the writer uses, so the file
      // must repeat it byte for byte.
      EXPECT_EQ(plan->header.serialize(), image.header().serialize()) << name;
      EXPECT_EQ(plan->palette, palette_in(layout)) << name;
      if (layout.bits_per_pixel != 8) {
        EXPECT_EQ(plan->header.bytes_per_line % 2, 0) << name << ": BytesPerLine is even";
      }
    }
  }
}

// A raster of a megabyte of scan lines and more is coded in bands on the threads of a team: the same
// file as one thread codes, whatever the layout and the number of threads.
TEST(Layouts, ALargeImageCodedOnSeveralThreadsIsTheFileOneThreadCodes) {
  constexpr int width = 1001;
  for (const pcx_layout layout : every_layout) {
    const std::int64_t row_bytes = layout.written_bytes_per_line(width) * layout.planes;
    const auto height = static_cast<int>((std::int64_t{1} << 20) / row_bytes + 3);
    bytes pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (std::size_t i = 0; i < pixels.size(); ++i) {  // runs of every length, and rows of one colour
      pixels[i] = static_cast<std::uint8_t>(i / width % 5 == 0 ? 0 : (i / (1 + i % 97 / 3) + i / 4099) % 3);
    }
    const PCX image = image_in(layout, width, height, pixels);
    const result<bytes> alone = encode_pcx(image, image.kept());
    ASSERT_TRUE(alone.has_value());
    for (const unsigned threads : {2u, 5u}) {
      team workers(threads);
      const result<bytes> banded = encode_pcx_on(image, image.kept(), workers);
      ASSERT_TRUE(banded.has_value());
      EXPECT_TRUE(*banded == *alone) << layout_name(layout) << " on " << threads << " threads";
    }
  }
}

TEST(Layouts, WritesPlanesAndPackedBitsExactly) {
  struct fixture {
    const char* name;
    pcx_layout layout;
    int width, height;
    bytes pixels;
    int bytes_per_line;
    bytes stream;  // the whole file after the header: no palette block in these layouts
  };
  // Pixels fill a byte from its top bits down. In four planes 5, 10 and 15 have lowest bits 1 0 1,
  // so plane 0 is 1010 0000 = 0xA0, and next bits 0 1 1, so plane 1 is 0x60. In two bits 3 0 1 2
  // pack to 11 00 01 10 = 0xC6 and the last 3 to 0xC0; both carry the run flag and need 0xC1 in
  // front.
  const fixture cases[] = {
      // Row 0 is 1011 0000 | 11 (padded with zero bits to two bytes); row 1 is all paper.
      {"1-bit 10 x 2", {1, 1}, 10, 2, {1, 0, 1, 1, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 2,
       {0xB0, 0xC1, 0xC0, 0xC2, 0x00}},
      // Indices 5, 10, 15 spread over four planes, bit p in plane p, each line padded to 2 bytes.
      {"4 planes 3 x 1", {1, 4}, 3, 1, {5, 10, 15}, 2,
       {0xA0, 0x00, 0x60, 0x00, 0xA0, 0x00, 0x60, 0x00}},
      {"2-bit 5 x 1", {2, 1}, 5, 1, {3, 0, 1, 2, 3}, 2, {0xC1, 0xC6, 0xC1, 0xC0}},
      {"4-bit 3 x 1", {4, 1}, 3, 1, {1, 15, 12}, 2, {0x1F, 0xC1, 0xC0}},
  };
  for (const auto& c : cases) {
    const bytes file = encoded(image_in(c.layout, c.width, c.height, c.pixels));
    ASSERT_GE(file.size(), pcx_header_size) << c.name;
    // Compares everything after the header, so a palette block added by mistake would fail too.
    EXPECT_EQ(bytes(file.begin() + pcx_header_size, file.end()), c.stream) << c.name;
    EXPECT_EQ(header_of(file).bytes_per_line, c.bytes_per_line) << c.name;
  }
}

TEST(Layouts, ReadsStoredRowsAndRunsAcrossPlanes) {
  struct read_case {
    const char* name;
    PCX_header header;
    bytes pixel_data;
    bytes pixels;
  };
  PCX_header stored = make_header(3, 1);
  stored.encoding = pcx_uncompressed;
  PCX_header stored_bits = PCX_header::for_image(9, 1, {1, 1});
  stored_bits.encoding = pcx_uncompressed;
  // In stored data no byte is a count. In the run across planes, 0xD0 counts 16 bytes, just what 2
  // rows of 4 planes of 2 bytes need, and with all bits set each pixel is 15. In the padding case
  // the lines are 0xFF 0x3F and 0x40 0x3F; only the top two bits of each first byte are pixels,
  // giving 1 1 and 0 1.
  const read_case cases[] = {
      {"stored bytes of 0xC0 and up are pixels", stored, {0xC5, 1, 0xFF}, {0xC5, 1, 0xFF}},
      {"stored bits", stored_bits, {0x81, 0x80}, {1, 0, 0, 0, 0, 0, 0, 1, 1}},
      {"a run across planes and rows", PCX_header::for_image(3, 2, {1, 4}), {0xD0, 0xFF},
       {15, 15, 15, 15, 15, 15}},
      {"padding bits and bytes dropped", PCX_header::for_image(2, 2, {1, 1}), {0xC1, 0xFF, 0x3F, 0x40, 0x3F},
       {1, 1, 0, 1}},
  };
  for (const auto& c : cases) {
    const auto raw = c.header.serialize();
    bytes file(raw.begin(), raw.end());
    file.insert(file.end(), c.pixel_data.begin(), c.pixel_data.end());
    // Only the 8-bit case gets a palette, all zeros and without a marker; in the other layouts
    // these bytes would count as pixel data.
    if (c.header.bits_per_pixel == 8) file.resize(file.size() + pcx_palette_size);
    expect_pixels(file, c.pixels, c.name);
  }
}

TEST(Layouts, RefusesWhatIsNotAPaletteImageFromItsHeader) {
  const auto with = [](auto change) {
    PCX_header h = make_header(4, 1);
    change(h);
    return h;
  };
  struct refused_case {
    const char* name;
    PCX_header header;
    error refusal;
  };
  // Each refusal from the header is said of the PCX file; a file whose first byte is not PCX's
  // concerns no format.
  constexpr image_format pcx = image_format::pcx;
  const refused_case cases[] = {
      {"another maker's byte", with([](PCX_header& h) { h.manufacturer = 5; }), error(errc::unknown_format, {5})},
      {"encoding 2", with([](PCX_header& h) { h.encoding = 2; }), error(errc::unknown_encoding, {2}).about(pcx)},
      {"8 bits in 4 planes", with([](PCX_header& h) { h.nplanes = 4; }),
       error(errc::unknown_layout, {8, 4}).about(pcx)},
      {"NPlanes 0", with([](PCX_header& h) { h.nplanes = 0; }), error(errc::unknown_layout, {8, 0}).about(pcx)},
      {"NPlanes 255", with([](PCX_header& h) { h.bits_per_pixel = 1, h.nplanes = 255; }),
       error(errc::unknown_layout, {1, 255}).about(pcx)},
      {"2 bits in 2 planes", with([](PCX_header& h) { h.bits_per_pixel = 2, h.nplanes = 2; }),
       error(errc::unknown_layout, {2, 2}).about(pcx)},
      {"BytesPerLine too small for 1-bit pixels",
       with([](PCX_header& h) { h.bits_per_pixel = 1, h.xmax = 16, h.bytes_per_line = 2; }),
       error(errc::line_too_short, {2, 17, 1}).about(pcx)},
      {"BytesPerLine 0 for 4-bit pixels", with([](PCX_header& h) { h.bits_per_pixel = 4, h.bytes_per_line = 0; }),
       error(errc::line_too_short, {0, 4, 4}).about(pcx)},
  };
  for (const auto& c : cases) expect_refusal(make_file(c.header, bytes(64, 0)), c.refusal, {}, c.name);
}

TEST(Layouts, SixteenColoursOrFewerKeepTheirColoursInTheHeader) {
  PCX_header h = PCX_header::for_image(4, 1, {1, 4});
  for (std::size_t i = 0; i < h.colormap.size(); ++i) h.colormap[i] = static_cast<std::uint8_t>(i * 5);
  const auto raw = h.serialize();
  bytes file(raw.begin(), raw.end());
  // One run of 8 bytes covers the 4 planes of 2 bytes each. The reader accepts that, while the
  // writer ends a run at each plane's line and so gives four runs of two below.
  file.insert(file.end(), {0xC8, 0});  // no palette block at the end
  const result<pcx_plan> plan = plan_decoding(file);
  ASSERT_TRUE(plan.has_value()) << PrintToString(plan.failure());
  EXPECT_EQ(plan->palette, PCX_palette{});
  EXPECT_EQ(plan->header.colormap, h.colormap);
  const result<PCX> image = reference::decode(file);
  ASSERT_TRUE(image.has_value()) << PrintToString(image.failure());
  const bytes written = encoded(*image);
  ASSERT_GE(written.size(), pcx_header_size);
  EXPECT_EQ(bytes(written.begin(), written.begin() + pcx_header_size), bytes(raw.begin(), raw.end()));
  EXPECT_EQ(bytes(written.begin() + pcx_header_size, written.end()),
            bytes({0xC2, 0, 0xC2, 0, 0xC2, 0, 0xC2, 0}))
      << "each plane's line coded on its own, and no palette block";
}

// GoogleTest builds a new fixture for each test, so the directory holds only what that test put
// there. The team has a single thread.
class FileTest : public ::testing::Test {
 protected:
  std::string path(const char* name) const { return dir_.path(name); }
  scratch_dir dir_;
  team workers_{1};
};

TEST_F(FileTest, SavesThroughAFileBesideTheOutput) {
  const PCX pcx = make_pcx(3, 1, {1, 2, 3});
  const image picture = as_image(pcx);
  recorded_events events;
  ASSERT_EQ(write_output(picture, find_output(path("out.pcx")), true, true, events.sink(), workers_), error());
  EXPECT_EQ(events.told,
            (std::vector<event>{{event::kind::encoding, {3, 1}}, {event::kind::saved, {}, image_format::pcx}}));
  EXPECT_EQ(file_contents(path("out.pcx")), encoded(pcx));
  EXPECT_EQ(dir_.entries(), 1u) << "a file left behind";
}

TEST_F(FileTest, FailedSaveSaysSoAndLeavesNothing) {
  const PCX pcx = make_pcx(3, 1, {1, 2, 3});
  const image picture = as_image(pcx);
  std::filesystem::create_directory(path("taken"));
  recorded_events events;
  // A directory is in the way.
  EXPECT_EQ(write_output(picture, find_output(path("taken")), true, true, events.sink(), workers_),
            error::from_system(errc::output_unopenable, EISDIR).about(image_format::pcx));
  EXPECT_EQ(dir_.entries(), 1u) << "a file left behind";

  EXPECT_EQ(write_output(picture, find_output(path("no/such/dir/out.pcx")), true, true, events.sink(), workers_),
            error::from_system(errc::output_unopenable, ENOENT).about(image_format::pcx));
  EXPECT_TRUE(events.told.empty()) << "encoding told before the output was open";
}

TEST_F(FileTest, ReplacesOnlyTheFileItselfKeepingItsLinkAndMode) {
  const PCX image = make_pcx(3, 1, {1, 2, 3});
  std::ofstream(path("target.pcx")) << "old";
  // A mode that a newly created file would hardly get by default, so losing the old file's mode
  // shows.
  ASSERT_EQ(::chmod(path("target.pcx").c_str(), 0640), 0);
  // The link's target is relative and is resolved from the link's own directory, not from the
  // directory the test runs in.
  ASSERT_EQ(::symlink("target.pcx", path("link.pcx").c_str()), 0);
  ASSERT_EQ(image.encode_to_file(path("link.pcx")), error());
  // Renaming a new file onto the name given would have replaced the link and left the target with
  // its old content.
  EXPECT_TRUE(std::filesystem::is_symlink(path("link.pcx")));
  EXPECT_EQ(file_contents(path("target.pcx")), encoded(image));
  struct stat info {};
  ASSERT_EQ(::stat(path("target.pcx").c_str(), &info), 0);
  // The mask drops the file type bits and keeps the permissions.
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_EQ(dir_.entries(), 2u) << "a file left behind";

  // A name near the length limit leaves no room for a longer temporary name, and needs none.
  const std::string long_name = path((std::string(250, 'o') + ".pcx").c_str());
  ASSERT_EQ(image.encode_to_file(long_name), error());

  // A device is written to, not replaced.
  ASSERT_EQ(image.encode_to_file("/dev/null"), error());
  ASSERT_EQ(::stat("/dev/null", &info), 0);
  // A rename onto this name would leave a regular file here, if the test had the rights to do it.
  EXPECT_TRUE(S_ISCHR(info.st_mode));
}

// A request that keeps what is there is refused before anything is decoded, through a link too,
// and writes a new file as any other does.
TEST_F(FileTest, AnOutputThatIsThereIsKeptWhenAsked) {
  write_file(path("in.pcx"), encoded(make_pcx(5, 1, {0, 0, 5, 9, 0})));
  std::ofstream(path("old.pcx")) << "old";
  ASSERT_EQ(::symlink("old.pcx", path("link.pcx").c_str()), 0);
  for (const char* name : {"old.pcx", "link.pcx"}) {
    recorded_events events;
    const request keep{.source = path("in.pcx"), .output = path(name), .size = {1, 1}, .replace = false};
    // The input is a drawing that can be reduced, so the existing output is the only reason to
    // refuse.
    EXPECT_EQ(reduce_file(keep, events.sink()).failure(), error(errc::output_exists)) << name;
    EXPECT_TRUE(events.told.empty()) << name;
  }
  EXPECT_EQ(file_contents(path("old.pcx")), bytes({'o', 'l', 'd'}));
  const request fresh{.source = path("in.pcx"), .output = path("new.pcx"), .size = {1, 1}, .replace = false};
  EXPECT_TRUE(reduce_file(fresh).has_value());
  // The input, the old file, its link and the new output.
  EXPECT_EQ(dir_.entries(), 4u) << "a file left behind";
}

// What takes a new output's name between its lookup and its commit: a file is replaced by a run that
// replaces (a single run, a forced batch: two writers of one new output both succeed) and kept by one
// that keeps; anything else is never replaced. Nothing is left behind either way.
TEST_F(FileTest, WhatTakesANewOutputsNameMeanwhileIsReplacedOrKeptAsAsked) {
  const PCX pcx = make_pcx(3, 1, {1, 2, 3});
  const image picture = as_image(pcx);
  struct taker {
    const char* name;
    bool replace;
    bool is_file;
    error expected;
  };
  const taker cases[] = {
      {"a file, replacing", true, true, error()},
      {"a file, keeping", false, true, error(errc::output_exists).about(image_format::pcx)},
      {"a directory, replacing", true, false,
       error::from_system(errc::output_unwritable, EEXIST).about(image_format::pcx)},
  };
  for (const taker& c : cases) {
    const std::string out = path("out.pcx");
    const output_lookup where = find_output(out);
    ASSERT_EQ(where.place->what, output_place::kind::new_file) << c.name;
    if (c.is_file) std::ofstream(out) << "mine";
    else std::filesystem::create_directory(out);
    EXPECT_EQ(write_output(picture, where, false, c.replace, {}, workers_), c.expected) << c.name;
    if (c.is_file) EXPECT_EQ(file_contents(out), c.replace ? encoded(pcx) : bytes({'m', 'i', 'n', 'e'})) << c.name;
    else EXPECT_TRUE(std::filesystem::is_directory(out)) << c.name;
    EXPECT_EQ(dir_.entries(), 1u) << c.name << ": a file left behind";
    std::filesystem::remove(out);
  }
}

// A name with a NUL byte inside is refused before anything is opened, not cut short at the NUL.
TEST_F(FileTest, ANameWithANulByteIsRefused) {
  write_file(path("in.pcx"), encoded(make_pcx(5, 1, {0, 0, 5, 9, 0})));
  const std::string cut_output = path("out.pcx") + std::string("\0.png", 5);
  const std::string cut_source = path("in.pcx") + std::string("\0x", 2);
  const error refused(errc::name_invalid, {}, 0, cut_output);
  EXPECT_EQ(reduce_file({.source = path("in.pcx"), .output = cut_output, .size = {1, 1}}).failure(), refused);
  EXPECT_EQ(reduce_file({.source = cut_source, .output = path("o.pcx"), .size = {1, 1}}).failure().code(),
            errc::name_invalid);
  EXPECT_EQ(make_pcx(1, 1, {0}).encode_to_file(cut_output), refused);
  PCX decoded;
  EXPECT_EQ(decoded.decode_from_file(cut_source).code(), errc::name_invalid);
  EXPECT_EQ(dir_.entries(), 1u) << "an output was written";
}

// "-" is standard output only by the command line's conventions: plain reduce_file writes a file of
// that name, and where standard output carries the caller's lines it is refused.
TEST_F(FileTest, ADashIsStandardOutputOnlyByTheConventions) {
  write_file(path("in.pcx"), encoded(make_pcx(5, 1, {0, 0, 5, 9, 0})));
  const request job{.source = path("in.pcx"), .output = "-", .size = {1, 1}};
  // Standard output is a file of the scratch directory, and the current directory that directory,
  // for the while.
  const int saved_output = ::dup(STDOUT_FILENO);
  const int standard_file = ::open(path("standard output").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(saved_output, 0);
  ASSERT_GE(standard_file, 0);
  ASSERT_EQ(::dup2(standard_file, STDOUT_FILENO), STDOUT_FILENO);
  ::close(standard_file);
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(dir_.path());
  const result<image> plain = reduce_file(job);
  const result<image> dashed = reduce_file(job, {.dash_is_standard_stream = true});
  const result<image> taken = reduce_file(job, {.dash_is_standard_stream = true, .standard_output_taken = true});
  std::filesystem::current_path(previous);
  ASSERT_EQ(::dup2(saved_output, STDOUT_FILENO), STDOUT_FILENO);
  ::close(saved_output);

  ASSERT_TRUE(plain.has_value());
  ASSERT_TRUE(dashed.has_value());
  const bytes written = encoded(make_pcx(1, 1, {5}));
  EXPECT_EQ(file_contents(path("-")), written);
  EXPECT_EQ(file_contents(path("standard output")), written);
  EXPECT_EQ(taken.failure(), error(errc::output_is_standard_output));
}

TEST_F(FileTest, ReadsOnlyRegularFiles) {
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
  // A source is read as PCX unless its name says another format.
  constexpr image_format pcx = image_format::pcx;
  const struct {
    std::string name;
    error refusal;
  } cases[] = {
      {path("fifo"), error::from_system(errc::source_not_regular, 0).about(pcx)},
      {dir_.path().string(), error::from_system(errc::source_not_regular, EISDIR).about(pcx)},
      {path("absent.pcx"), error::from_system(errc::source_unopenable, ENOENT).about(pcx)},
  };
  for (const auto& c : cases) {
    recorded_events events;
    const result<image> reduced = reduce_file({.source = c.name, .output = path("out.pcx"), .size = {1, 1}},
                                            events.sink());
    EXPECT_EQ(reduced.failure(), c.refusal) << c.name;
    EXPECT_TRUE(events.told.empty()) << c.name;
    PCX image;
    EXPECT_EQ(image.decode_from_file(c.name), c.refusal) << c.name << ": decode_from_file";
  }
  EXPECT_EQ(dir_.entries(), 1u) << "an output written";
}

TEST_F(FileTest, DecodingAFileDetectsItsColours) {
  struct colours_case {
    const char* name;
    bytes pixels;
    error refusal;  // ok for an accepted drawing
  };
  const colours_case cases[] = {
      {"paper and ink", {0, 0, 5, 9, 0}, error()},
      {"corners differ", {5, 0, 0, 0, 0}, error(errc::colours_undetermined).about(image_format::pcx)},
      {"blank", {3, 3, 3, 3, 3}, error(errc::no_drawing, {3}).about(image_format::pcx)},
  };
  for (const auto& c : cases) {
    write_file(path("in.pcx"), encoded(make_pcx(5, 1, c.pixels)));
    recorded_events events;
    const result<image> reduced =
        reduce_file({.source = path("in.pcx"), .output = path("out.pcx"), .size = {1, 1}}, events.sink());
    EXPECT_EQ(reduced.failure(), c.refusal) << c.name;
    ASSERT_FALSE(events.told.empty()) << c.name;
    EXPECT_EQ(events.told.front(), (event{event::kind::decoding, {5, 1}, image_format::pcx})) << c.name;
    if (c.refusal.ok()) {
      ASSERT_TRUE(reduced.has_value()) << c.name;
      EXPECT_EQ(reduced->background, 0) << c.name;
      EXPECT_EQ(reduced->foreground, 5) << c.name;
    } else {
      EXPECT_EQ(events.told.size(), 1u) << c.name << ": told more than the size";
    }
    // The raster API's decode_from_file: the whole raster, with the same colours or refusal.
    PCX image;
    EXPECT_EQ(image.decode_from_file(path("in.pcx")), c.refusal) << c.name << ": decode_from_file";
    if (c.refusal.ok()) {
      EXPECT_EQ(bytes(image.data().begin(), image.data().end()), c.pixels) << c.name;
      EXPECT_EQ(image.background, 0) << c.name;
      EXPECT_EQ(image.foreground, 5) << c.name;
    }
  }
}

}  // namespace
