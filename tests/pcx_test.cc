#include "pcx.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "test_images.h"

namespace {

// The pixel stream of an encoded file: between the header and the marker.
bytes stream_of(const bytes& file) {
  return bytes(file.begin() + pcx_header_size, file.end() - pcx_palette_size - 1);
}

PCX image_of(int width, int height, const bytes& pixels) {
  PCX image;
  EXPECT_TRUE(image.initPCX(make_header(width, height), make_palette()));
  image.data = pixels;
  return image;
}

bytes repeat(std::size_t n, std::uint8_t value) { return bytes(n, value); }

struct encode_case {
  const char* name;
  int width;
  int height;
  bytes pixels;
  bytes stream;
};

TEST(Encode, WritesEachRowAsItsOwnRuns) {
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
    PCX image = image_of(c.width, c.height, c.pixels);
    EXPECT_EQ(stream_of(image.encode()), c.stream) << c.name;
  }
}

TEST(Encode, LaysOutHeaderMarkerAndPalette) {
  PCX image;
  PCX_header h = make_header(40, 30, 77);  // a stale size, as cropping leaves it
  h.xmin = 10;
  h.ymin = 4;
  ASSERT_TRUE(image.initPCX(h, make_palette()));
  ASSERT_TRUE(image.init(3, 1));
  const bytes file = image.encode();

  const bytes header_bytes(file.begin(), file.begin() + pcx_header_size);
  PCX_header expected = h;
  expected.xmax = 12;  // from the kept Xmin and Ymin
  expected.ymax = 4;
  expected.bytes_per_line = 3;
  const auto raw = expected.serialize();
  EXPECT_EQ(header_bytes, bytes(raw.begin(), raw.end()));
  EXPECT_EQ(file[file.size() - pcx_palette_size - 1], pcx_palette_marker);
  const PCX_palette palette = make_palette();
  EXPECT_TRUE(std::equal(palette.begin(), palette.end(), file.end() - pcx_palette_size));
}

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
    PCX image;
    recording_reporter log;
    ASSERT_TRUE(image.decode(make_file(c.header, c.stream, c.with_marker), "in.pcx", log.report))
        << c.name << ": " << log.text();
    EXPECT_EQ(image.data, c.pixels) << c.name;
    EXPECT_EQ(log.text(), "PCX size:  " + std::to_string(c.header.width()) + "x" +
                              std::to_string(c.header.height()) + "...decoding data.\n")
        << c.name;
    EXPECT_EQ(*image.palette, make_palette()) << c.name;
  }
}

// Run-length coded data for n bytes of `value`, in runs of 63.
bytes runs_of(std::size_t n, std::uint8_t value) {
  bytes stream;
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
    PCX image;
    recording_reporter log;
    const bytes pixels = runs_of(static_cast<std::size_t>(c.width * c.height), 0);
    ASSERT_TRUE(image.decode(make_file(h, pixels), "in.pcx", log.report)) << c.name << ": " << log.text();
    EXPECT_EQ(image.width, c.width) << c.name;
    EXPECT_EQ(image.height, c.height) << c.name;
    EXPECT_EQ(image.header->xmin, c.xmin) << c.name;
    EXPECT_EQ(image.header->ymin, c.ymin) << c.name;
  }
}

TEST(Header, ANewSizeKeepsXminAndYminWhileTheFarEdgeFits) {
  struct placed_case {
    const char* name;
    std::uint16_t xmin, ymin, xmax, ymax;  // before
    int width, height;
    std::uint16_t new_xmin, new_ymin, new_xmax, new_ymax;
  };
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
    EXPECT_EQ(h.width(), c.width) << c.name << ": read back";
    EXPECT_EQ(h.height(), c.height) << c.name << ": read back";
  }
}

TEST(Decode, KeepsEveryHeaderByteButTheSize) {
  PCX_header::bytes raw;
  for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<std::uint8_t>(i * 7 + 3);
  PCX_header h = PCX_header::parse(raw);
  h.manufacturer = pcx_manufacturer;
  h.encoding = pcx_run_length;
  h.bits_per_pixel = 8;
  h.nplanes = 1;
  h.xmax = 1;
  h.ymax = 0;
  h.bytes_per_line = 0;
  PCX image;
  recording_reporter log;
  ASSERT_TRUE(image.decode(make_file(h, {4, 4}), "in.pcx", log.report));
  const bytes file = image.encode();
  for (std::size_t i = 0; i < pcx_header_size; ++i) {
    const bool size_field = (i >= 8 && i < 12) || i == 66 || i == 67;
    if (size_field) continue;
    EXPECT_EQ(file[i], h.serialize()[i]) << "header byte " << i;
  }
  EXPECT_EQ(file[66], 2);  // BytesPerLine becomes the width
}

TEST(Decode, ReadsBackWhatItWrote) {
  const bytes pixels = {0, 0, 192, 255, 1, 1, 1, 7, 200, 200, 200, 0, 63, 64, 191, 192};
  for (int width : {1, 2, 4, 8, 16}) {
    PCX image = image_of(width, 16 / width, pixels);
    PCX again;
    recording_reporter log;
    ASSERT_TRUE(again.decode(image.encode(), "in.pcx", log.report)) << width;
    EXPECT_EQ(again.data, pixels) << width;
  }
}

struct damaged_case {
  const char* name;
  bytes file;
  std::string line;
};

TEST(Decode, RefusesDamagedFilesWithOneLine) {
  const auto short_file = [](std::size_t n) {
    bytes file = make_file(make_header(4, 1), {0xC4, 0});
    file.resize(n);
    return file;
  };
  const std::string no_header = " bytes can't hold a header.\n";
  const std::string too_short = " bytes can't hold a header and a palette.\n";
  const std::string ends_early = "PCX file in.pcx is damaged: its pixel data ends before the image is complete.\n";
  const std::string size_line = "PCX size:  4x1...decoding data.\n";
  const damaged_case cases[] = {
      {"empty", short_file(0), "PCX file in.pcx is damaged: its 0" + no_header},
      {"1 byte", short_file(1), "PCX file in.pcx is damaged: its 1" + no_header},
      {"127 bytes", short_file(127), "PCX file in.pcx is damaged: its 127" + no_header},
      {"128 bytes", short_file(128), "PCX file in.pcx is damaged: its 128" + too_short},
      {"895 bytes", short_file(895), "PCX file in.pcx is damaged: its 895" + too_short},
      {"more pixels than the stream can hold", make_file(make_header(65535, 65535), {0xFF, 1}),
       "PCX file in.pcx is damaged: its header claims 65535x65535 pixels, more than its 3 bytes of "
       "pixel data can hold.\n"},
      {"padding the stream can't hold", make_file(make_header(1, 64, 255), {0xFF, 1}, false),
       "PCX file in.pcx is damaged: its header claims 1x64 pixels in rows of 255 bytes, more than its "
       "2 bytes of pixel data can hold.\n"},
      {"a stream that ends early", make_file(make_header(4, 1), {1, 2}, false), size_line + ends_early},
      {"a run into the palette", make_file(make_header(4, 1), {1, 2, 3, 0xC1}, false),
       size_line + ends_early},
      {"runs of count 0 only", make_file(make_header(4, 1), {0xC0, 1, 0xC0, 1, 0xC0, 1}, false),
       size_line + ends_early},
  };
  for (const auto& c : cases) {
    PCX image;
    recording_reporter log;
    EXPECT_FALSE(image.decode(c.file, "in.pcx", log.report)) << c.name;
    EXPECT_EQ(log.text(), c.line) << c.name;
    EXPECT_TRUE(image.data.empty() && !image.header && !image.palette) << c.name;
  }
}

// Every prefix of a valid file fails cleanly until its pixel data is whole again (the palette is
// the last 768 bytes, wherever the file ends), and no damaged byte makes decoding misbehave.
TEST(Decode, SurvivesTruncationAndFlippedBytes) {
  PCX image = image_of(5, 3, {7, 7, 7, 200, 5, 1, 1, 1, 1, 1, 0, 192, 0, 192, 0});
  const bytes file = image.encode();
  const std::size_t stream_size = file.size() - pcx_header_size - pcx_palette_size - 1;
  for (std::size_t n = 0; n < file.size(); ++n) {
    PCX again;
    recording_reporter log;
    const bool whole = n >= pcx_header_size + stream_size + pcx_palette_size;
    EXPECT_EQ(again.decode(std::span(file).first(n), "in.pcx", log.report), whole) << n;
  }
  for (std::size_t i = 0; i < file.size(); ++i) {
    for (const int flip : {0x01, 0x80, 0xFF}) {
      bytes damaged = file;
      damaged[i] = static_cast<std::uint8_t>(damaged[i] ^ flip);
      PCX again;
      recording_reporter log;
      if (again.decode(damaged, "in.pcx", log.report)) {
        EXPECT_EQ(again.data.size(), static_cast<std::size_t>(again.pixel_count())) << i;
      }
    }
  }
}

constexpr pcx_layout every_layout[] = {{8, 1}, {1, 1}, {2, 1}, {4, 1}, {1, 2}, {1, 3}, {1, 4}};

std::string layout_name(pcx_layout layout) {
  return std::to_string(layout.bits_per_pixel) + "x" + std::to_string(layout.planes);
}

// An image in the given layout; palette block only where the layout has one.
PCX image_in(pcx_layout layout, int width, int height, const bytes& pixels) {
  PCX image;
  const std::optional<PCX_palette> palette =
      layout.has_palette_block() ? std::optional(make_palette()) : std::nullopt;
  EXPECT_TRUE(image.initPCX(PCX_header::for_image(width, height, layout), palette));
  image.data = pixels;
  return image;
}

TEST(Layouts, EveryLayoutReadsBackWhatItWrote) {
  struct raster {
    int width, height;
  };
  const raster sizes[] = {{1, 1}, {7, 3}, {8, 2}, {9, 2}, {17, 4}, {70, 3}};
  for (const pcx_layout layout : every_layout) {
    const int colours = 1 << layout.index_bits();
    for (const auto& size : sizes) {
      bytes pixels(static_cast<std::size_t>(size.width * size.height));
      for (std::size_t i = 0; i < pixels.size(); ++i) {
        pixels[i] = static_cast<std::uint8_t>((i * 5 + i / 7) % static_cast<std::size_t>(colours));
      }
      PCX image = image_in(layout, size.width, size.height, pixels);
      const bytes file = image.encode();
      PCX again;
      recording_reporter log;
      const std::string name = layout_name(layout) + " " + std::to_string(size.width) + "x" +
                               std::to_string(size.height);
      ASSERT_TRUE(again.decode(file, "in.pcx", log.report)) << name << ": " << log.text();
      EXPECT_EQ(again.data, pixels) << name;
      EXPECT_EQ(again.header->serialize(), image.header->serialize()) << name;
      EXPECT_EQ(again.palette.has_value(), layout.has_palette_block()) << name;
      if (layout.bits_per_pixel != 8) {
        EXPECT_EQ(image.header->bytes_per_line % 2, 0) << name << ": BytesPerLine is even";
      }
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
    PCX image = image_in(c.layout, c.width, c.height, c.pixels);
    const bytes file = image.encode();
    EXPECT_EQ(bytes(file.begin() + pcx_header_size, file.end()), c.stream) << c.name;
    EXPECT_EQ(image.header->bytes_per_line, c.bytes_per_line) << c.name;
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
    if (c.header.bits_per_pixel == 8) file.resize(file.size() + pcx_palette_size);
    PCX image;
    recording_reporter log;
    ASSERT_TRUE(image.decode(file, "in.pcx", log.report)) << c.name << ": " << log.text();
    EXPECT_EQ(image.data, c.pixels) << c.name;
  }
}

TEST(Layouts, RefusesWhatIsNotAPaletteImageFromItsHeader) {
  const auto with = [](auto change) {
    PCX_header h = make_header(4, 1);
    change(h);
    return h;
  };
  const std::string name = "PCX file in.pcx ";
  const std::string not_read = " planes, not a palette layout read here (1, 2, 4 or 8 bits in one "
                               "plane, or 1 bit in 2 to 4 planes).\n";
  struct refused_case {
    const char* name;
    PCX_header header;
    std::string line;
  };
  const refused_case cases[] = {
      {"another maker's byte", with([](PCX_header& h) { h.manufacturer = 5; }),
       name + "is not a PCX image: its first byte is 5, not 10.\n"},
      {"encoding 2", with([](PCX_header& h) { h.encoding = 2; }),
       name + "uses encoding 2, neither run-length (1) nor uncompressed (0).\n"},
      {"24-bit colour", with([](PCX_header& h) { h.nplanes = 3; }),
       name + "holds 24-bit colour, not a palette image; convert it to one first, for example with "
              "netpbm: pcxtoppm in.pcx | ppmtopcx > palette.pcx\n"},
      {"8 bits in 4 planes", with([](PCX_header& h) { h.nplanes = 4; }), name + "has 8 bits per pixel in 4" + not_read},
      {"NPlanes 0", with([](PCX_header& h) { h.nplanes = 0; }), name + "has 8 bits per pixel in 0" + not_read},
      {"NPlanes 255", with([](PCX_header& h) { h.bits_per_pixel = 1, h.nplanes = 255; }),
       name + "has 1 bits per pixel in 255" + not_read},
      {"2 bits in 2 planes", with([](PCX_header& h) { h.bits_per_pixel = 2, h.nplanes = 2; }),
       name + "has 2 bits per pixel in 2" + not_read},
      {"BytesPerLine too small for 1-bit pixels",
       with([](PCX_header& h) { h.bits_per_pixel = 1, h.xmax = 16, h.bytes_per_line = 2; }),
       name + "is damaged: its BytesPerLine of 2 is too small for 17 pixels of 1 bits.\n"},
      {"BytesPerLine 0 for 4-bit pixels", with([](PCX_header& h) { h.bits_per_pixel = 4, h.bytes_per_line = 0; }),
       name + "is damaged: its BytesPerLine of 0 is too small for 4 pixels of 4 bits.\n"},
  };
  for (const auto& c : cases) {
    PCX image;
    recording_reporter log;
    EXPECT_FALSE(image.decode(make_file(c.header, bytes(64, 0)), "in.pcx", log.report)) << c.name;
    EXPECT_EQ(log.text(), c.line) << c.name;
  }
}

TEST(Layouts, SixteenColoursOrFewerKeepTheirColoursInTheHeader) {
  PCX_header h = PCX_header::for_image(4, 1, {1, 4});
  for (std::size_t i = 0; i < h.colormap.size(); ++i) h.colormap[i] = static_cast<std::uint8_t>(i * 5);
  const auto raw = h.serialize();
  bytes file(raw.begin(), raw.end());
  file.insert(file.end(), {0xC8, 0});  // no palette block at the end
  PCX image;
  recording_reporter log;
  ASSERT_TRUE(image.decode(file, "in.pcx", log.report)) << log.text();
  EXPECT_FALSE(image.palette.has_value());
  EXPECT_EQ(image.header->colormap, h.colormap);
  const bytes written = image.encode();
  EXPECT_EQ(bytes(written.begin(), written.begin() + pcx_header_size), bytes(raw.begin(), raw.end()));
  EXPECT_EQ(bytes(written.begin() + pcx_header_size, written.end()),
            bytes({0xC2, 0, 0xC2, 0, 0xC2, 0, 0xC2, 0}))
      << "each plane's line coded on its own, and no palette block";
}

class FileTest : public ::testing::Test {
 protected:
  std::string path(const char* name) const { return dir_.path(name); }
  scratch_dir dir_;
};

TEST_F(FileTest, SavesThroughAFileBesideTheOutput) {
  PCX image = image_of(3, 1, {1, 2, 3});
  recording_reporter log;
  ASSERT_TRUE(image.encode_to_file(path("out.pcx"), log.report));
  EXPECT_EQ(log.text(), "Encoding bitmap data (dimensions 3x1) to " + path("out.pcx") +
                            ".\nPCX file saved.\n");
  EXPECT_EQ(file_contents(path("out.pcx")), image.encode());
  EXPECT_EQ(dir_.entries(), 1u) << "a file left behind";
}

TEST_F(FileTest, FailedSaveSaysSoAndLeavesNothing) {
  PCX image = image_of(3, 1, {1, 2, 3});
  std::filesystem::create_directory(path("taken"));
  recording_reporter log;
  EXPECT_FALSE(image.encode_to_file(path("taken"), log.report));  // a directory is in the way
  EXPECT_EQ(log.text(), "Error opening PCX file " + path("taken") + " for output: Is a directory.\n");
  EXPECT_EQ(dir_.entries(), 1u) << "a file left behind";

  recording_reporter missing;
  EXPECT_FALSE(image.encode_to_file(path("no/such/dir/out.pcx"), missing.report));
  EXPECT_EQ(missing.text(), "Error opening PCX file " + path("no/such/dir/out.pcx") +
                                " for output: No such file or directory.\n");
}

TEST_F(FileTest, ReplacesOnlyTheFileItselfKeepingItsLinkAndMode) {
  PCX image = image_of(3, 1, {1, 2, 3});
  std::ofstream(path("target.pcx")) << "old";
  ASSERT_EQ(::chmod(path("target.pcx").c_str(), 0640), 0);
  ASSERT_EQ(::symlink("target.pcx", path("link.pcx").c_str()), 0);
  recording_reporter log;
  ASSERT_TRUE(image.encode_to_file(path("link.pcx"), log.report)) << log.text();
  EXPECT_TRUE(std::filesystem::is_symlink(path("link.pcx")));
  EXPECT_EQ(file_contents(path("target.pcx")), image.encode());
  struct stat info {};
  ASSERT_EQ(::stat(path("target.pcx").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_EQ(dir_.entries(), 2u) << "a file left behind";

  // A name near the length limit leaves no room for a longer temporary name, and needs none.
  const std::string long_name = path((std::string(250, 'o') + ".pcx").c_str());
  ASSERT_TRUE(image.encode_to_file(long_name, log.report)) << log.text();

  // A device is written to, not replaced.
  ASSERT_TRUE(image.encode_to_file("/dev/null", log.report)) << log.text();
  ASSERT_EQ(::stat("/dev/null", &info), 0);
  EXPECT_TRUE(S_ISCHR(info.st_mode));
}

TEST_F(FileTest, ReadsOnlyRegularFiles) {
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
  for (const std::string& name : {path("fifo"), dir_.path().string(), path("absent.pcx")}) {
    PCX image;
    recording_reporter log;
    EXPECT_FALSE(image.decode_from_file(name, log.report)) << name;
    EXPECT_EQ(log.text(), "Error opening PCX file " + name + " for input.\n");
  }
}

TEST_F(FileTest, DecodingAFileDetectsItsColours) {
  struct colours_case {
    const char* name;
    bytes pixels;
    bool accepted;
    std::string last_line;
  };
  const colours_case cases[] = {
      {"paper and ink", {0, 0, 5, 9, 0}, true, "PCX size:  5x1...decoding data.\n"},
      {"corners differ", {5, 0, 0, 0, 0}, false, "Unable to determine foreground/background...\n"},
      {"blank", {3, 3, 3, 3, 3}, false,
       "PCX file " + path("in.pcx") + " holds no drawing: every pixel is the paper colour 3.\n"},
  };
  for (const auto& c : cases) {
    PCX image = image_of(5, 1, c.pixels);
    write_file(path("in.pcx"), image.encode());
    PCX loaded;
    recording_reporter log;
    EXPECT_EQ(loaded.decode_from_file(path("in.pcx"), log.report), c.accepted) << c.name;
    const std::string text = log.text();
    EXPECT_EQ(text.substr(text.size() - std::min(text.size(), c.last_line.size())), c.last_line)
        << c.name;
  }
}

}  // namespace
