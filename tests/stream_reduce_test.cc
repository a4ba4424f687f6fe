// The reduction from the pixel data against the reference, decoding into a raster, detecting the
// colours, cropping and scaling it: the same lines and the same output bytes for every input.
#include "stream_reduce.h"

#include <gtest/gtest.h>

#include "drawing.h"
#include "test_images.h"

namespace {

// What the two routes are compared by: the reporter's text and the encoded target. How a route got
// there is not kept, so the steps in between may differ.
struct outcome {
  std::string lines;
  bytes output;  // empty when nothing would be written
};

// Each step runs only if the one before it succeeded: decode, find and accept the colours, clip,
// scale. A step that stops the chain leaves output empty, and log is read after the chain, so the
// lines of a refused file are kept too.
outcome through_raster(const bytes& file, int w, int h, box_bounds bounds) {
  recording_reporter log;
  PCX source;
  outcome result;
  if (source.decode(file, "in.pcx", log.report)) {
    const colors_found found = source.get_colors(log.report);
    if (accept_colors(found, source.background, "in.pcx", log.report) && source.clip(log.report)) {
      std::optional<PCX> target = scale(source, w, h, log.report, bounds);
      if (target) result.output = target->encode();
    }
  }
  result.lines = log.text();
  return result;
}

// scan_drawing stands in for decode, get_colors, accept_colors and clip of the other route, so it
// has to report in the same words and order as those four together.
outcome through_stream(const bytes& file, int w, int h, box_bounds bounds) {
  recording_reporter log;
  outcome result;
  if (const std::optional<scanned_drawing> drawing = scan_drawing(file, "in.pcx", log.report)) {
    std::optional<PCX> target = scale_scanned(*drawing, w, h, log.report, bounds);
    if (target) result.output = target->encode();
  }
  result.lines = log.text();
  return result;
}

// ASSERT_EQ leaves just this helper, so the caller's loops go on with the next size after a
// failure. The lines come first: if one route refuses and the other does not, the message shows it
// in words.
void expect_same(const bytes& file, int w, int h, const std::string& name) {
  for (const box_bounds bounds : {box_bounds::float_ratio, box_bounds::exact_ratio}) {
    const outcome want = through_raster(file, w, h, bounds);
    const outcome have = through_stream(file, w, h, bounds);
    ASSERT_EQ(have.lines, want.lines) << name << " to " << w << "x" << h;
    ASSERT_EQ(have.output, want.output) << name << " to " << w << "x" << h;
  }
}

// make_file puts the marker and the palette behind the stream; a layout without a palette block
// ends with its pixel data. layout() is tested before it is used.
bytes file_of(const PCX_header& header, const bytes& stream) {
  const bool block = header.layout() && header.layout()->has_palette_block();
  if (block) return make_file(header, stream);
  const auto raw = header.serialize();
  bytes file(raw.begin(), raw.end());
  file.insert(file.end(), stream.begin(), stream.end());
  return file;
}

TEST(StreamReduce, MatchesTheRasterOnTrickyFiles) {
  PCX_header stored = make_header(4, 3);
  stored.encoding = pcx_uncompressed;
  struct tricky {
    const char* name;
    PCX_header header;
    bytes stream;
  };
  // In the encoded streams a byte with its two top bits set holds a count in its low six bits for
  // the byte after it. In the first case four zeros, six ones (0xC6, 1) and five zeros make the 15
  // pixels of 5x3, and the run of ones starts in the last column of row 0 and ends with row 1.
  const tricky cases[] = {
      {"a run across rows", make_header(5, 3), {0, 0, 0, 0, 0xC6, 1, 0xC5, 0}},
      {"ink in the padding is dropped", make_header(3, 3, 4), {0, 1, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1}},
      {"a run over the padding", make_header(3, 3, 5), {0, 0xC7, 1, 0xC7, 0}},
      {"a third colour beside and below", make_header(5, 4),
       {0, 0, 0, 0, 0, 0, 1, 0, 9, 9, 9, 0, 1, 0, 0, 0xC5, 9, 0xC0, 3}},
      {"ink in the last column", make_header(4, 3), {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0}},
      {"one column", make_header(1, 4), {0, 1, 1, 0}},
      {"a run passing the end", make_header(3, 2), {0, 1, 0xFF, 0}},
      {"counts of 0 between", make_header(3, 2), {0xC0, 5, 0, 1, 0xC0, 7, 0xC4, 0}},
      {"data ending early", make_header(4, 4), {0, 1, 0xC3, 0}},
      {"corners that differ", make_header(3, 1), {0, 1, 2}},
      {"all paper", make_header(3, 2), {0xC6, 4}},
      {"stored rows", stored, {0, 0, 0, 0, 0, 0xC1, 0xFF, 0, 0, 0, 0, 0}},
      {"1 bit", PCX_header::for_image(10, 3, {1, 1}), {0, 0, 0x20, 0x40, 0, 0}},
      {"1 bit, ink in the padding bits", PCX_header::for_image(10, 3, {1, 1}), {0, 0x3F, 0x20, 0, 0, 0x3F}},
      {"1 bit, a run of ink across rows", PCX_header::for_image(10, 3, {1, 1}), {0, 0xC3, 0xFF, 0xC2, 0}},
      {"1 bit, a run of a mixed byte", PCX_header::for_image(24, 3, {1, 1}), {0xC4, 0, 0xC3, 0x5A, 0xC5, 0}},
      {"4 planes", PCX_header::for_image(3, 3, {1, 4}), {0xC6, 0, 0x40, 0, 0xC1, 0xC0, 0, 0xC9, 0}},
  };
  for (const auto& c : cases) {
    const bytes file = file_of(c.header, c.stream);
    for (int w = 1; w <= c.header.width(); ++w) {
      for (int h = 1; h <= c.header.height(); ++h) expect_same(file, w, h, c.name);
    }
    expect_same(file, c.header.width() + 1, 1, c.name);  // refused by both
  }
}

TEST(StreamReduce, MatchesTheRasterOnGeneratedDrawingsAtEveryWidth) {
  struct drawing {
    int width, height;
    pcx_layout layout;
    int bytes_per_line;  // -1: as written
    std::uint8_t paper, ink, third;
  };
  const drawing cases[] = {
      {67, 45, {8, 1}, -1, 200, 7, 9},
      {70, 53, {8, 1}, 73, 0, 192, 255},
      {101, 77, {1, 1}, -1, 1, 0, 0},
      {64, 48, {1, 4}, -1, 15, 3, 9},
  };
  for (const auto& c : cases) {
    PCX image;
    const std::optional<PCX_palette> palette =
        c.layout.has_palette_block() ? std::optional(make_palette()) : std::nullopt;
    ASSERT_TRUE(image.initPCX(PCX_header::for_image(c.width, c.height, c.layout), palette));
    std::fill(image.data.begin(), image.data.end(), c.paper);
    draw_line_drawing(image, c.ink);
    if (c.third != c.ink && c.third != c.paper) {
      for (int x = 0; x < c.width; x += 2) image.data[static_cast<std::size_t>((c.height - 2) * c.width + x)] = c.third;
      image.data[static_cast<std::size_t>(c.height / 2 * c.width)] = c.third;
    }
    bytes file = image.encode();
    if (c.bytes_per_line >= 0) {
      // Rewrite the rows padded to the given length, the padding holding ink to be dropped.
      bytes stream;
      for (int y = 0; y < c.height; ++y) {
        for (int x = 0; x < c.bytes_per_line; ++x) {
          const std::uint8_t v = x < c.width ? image.data[static_cast<std::size_t>(y * c.width + x)] : c.ink;
          // Each pixel goes out as a run of one. Written bare, the ink 192 (0xC0) or the third
          // colour 255 of this case would be taken for a count.
          stream.insert(stream.end(), {0xC1, v});
        }
      }
      file = make_file(make_header(c.width, c.height, c.bytes_per_line), stream);
    }
    const std::string name = std::to_string(c.width) + "x" + std::to_string(c.height);
    // Two routes that both refuse would agree as well, so the reference must yield an image before
    // the comparisons below mean anything.
    const outcome reference = through_raster(file, 1, 1, box_bounds::float_ratio);
    ASSERT_FALSE(reference.output.empty()) << name << ": " << reference.lines;
    PCX crop;
    recording_reporter log;
    ASSERT_TRUE(crop.decode(file, "in.pcx", log.report));
    (void)crop.get_colors(log.report);
    ASSERT_TRUE(crop.clip(log.report));
    for (int w = 1; w <= crop.width; ++w) {
      // The height in proportion, then the full height. In a crop wider than high, w = 1 gives 1 *
      // height / width = 0, which max raises to 1.
      expect_same(file, w, std::max(1, w * crop.height / crop.width), name);
      expect_same(file, w, crop.height, name);
    }
  }
}

}  // namespace
