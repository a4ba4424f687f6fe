// The PNG reader and writer: every colour type and depth decoded to the lightness rule, colour keys,
// palette alphas, interlacing and resolution; the faults of damaged and hostile files; and the
// writer's 1-bit palette file, read back. The fixtures are made here by libspng's own encoder.
#include <gtest/gtest.h>
#include <spng.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quarvel/bitmap.h"
#include "source_image.h"
#include "writers.h"

namespace {

using namespace quarvel;
using bytes = std::vector<std::uint8_t>;

// Puts an error's numeric code beside its text, so that a failed assertion still tells two errors
// apart when one of them has no text.
std::string said(const error& e) {
  return "error " + std::to_string(static_cast<int>(e.code())) + " (" + e.text() + ")";
}

// A fixture's layout. Its samples are given at the file's depth, pixel after pixel, each pixel's
// channels in the file's order.
struct png_fixture {
  // The defaults describe a single 8-bit grey pixel, so a test that only cares about another chunk
  // can pass one sample and leave the layout alone.
  int width = 1;
  int height = 1;
  std::uint8_t colour_type = SPNG_COLOR_TYPE_GRAYSCALE;
  std::uint8_t depth = 8;
  bool interlaced = false;
  std::vector<rgba> palette;  // PLTE (alpha unused)
  // Its meaning follows the colour type: a colour key for grey and RGB, alphas of the first
  // entries for a palette.
  std::optional<spng_trns> trns;
  std::optional<spng_phys> phys;
};

// Samples per pixel as the file stores them. Grey and palette images both take the default, since
// a palette pixel is one index however many channels its colour has.
std::size_t channels_of(std::uint8_t colour_type) {
  switch (colour_type) {
    case SPNG_COLOR_TYPE_TRUECOLOR:
      return 3;
    case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA:
      return 2;
    case SPNG_COLOR_TYPE_TRUECOLOR_ALPHA:
      return 4;
    default:
      return 1;
  }
}

// Lets unique_ptr release the encoder on every way out of make_png.
struct context_free {
  void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};

// The file libspng's encoder makes of `samples`.
bytes make_png(const png_fixture& f, const std::vector<unsigned>& samples) {
  const std::size_t channels = channels_of(f.colour_type), width = static_cast<std::size_t>(f.width);
  // Rows start on a whole byte, so the bits are rounded up: 13 pixels of one 2-bit channel are 26
  // bits, and (26 + 7) / 8 gives 4 bytes.
  const std::size_t row_bytes = (width * channels * f.depth + 7) / 8;
  // The zero fill is needed, because samples under 8 bits are ORed into place below; it also
  // leaves the unused bits at a row's end at 0.
  bytes raw(row_bytes * static_cast<std::size_t>(f.height), 0);
  for (std::size_t y = 0; y < static_cast<std::size_t>(f.height); ++y) {
    std::uint8_t* row = raw.data() + y * row_bytes;
    for (std::size_t i = 0; i < width * channels; ++i) {
      // The bounds-checked access makes a sample list too short for the layout throw instead of
      // reading past its end.
      const unsigned v = samples.at(y * width * channels + i);
      if (f.depth == 16) {
        // SPNG_FMT_RAW takes samples as the file holds them, so 16-bit ones go in high byte first
        // whatever the machine's own order.
        row[2 * i] = static_cast<std::uint8_t>(v >> 8);
        row[2 * i + 1] = static_cast<std::uint8_t>(v);
      } else {
        const std::size_t bit = i * f.depth;
        // The leftmost sample takes the highest bits. At depth 2, sample 1 starts at bit 2 and is
        // shifted by 8 - 2 - 2 = 4, so a value of 3 becomes 0x30. At depth 8 the shift is 0.
        row[bit / 8] = static_cast<std::uint8_t>(row[bit / 8] | v << (8 - f.depth - bit % 8));
      }
    }
  }
  const std::unique_ptr<spng_ctx, context_free> ctx(spng_ctx_new(SPNG_CTX_ENCODER));
  // Zeroing the struct also sets the compression and filter methods, for which 0 is the only value
  // PNG defines.
  spng_ihdr ihdr{};
  ihdr.width = static_cast<std::uint32_t>(f.width);
  ihdr.height = static_cast<std::uint32_t>(f.height);
  ihdr.bit_depth = f.depth;
  ihdr.color_type = f.colour_type;
  ihdr.interlace_method = f.interlaced ? SPNG_INTERLACE_ADAM7 : SPNG_INTERLACE_NONE;
  // Without this option the encoder keeps no buffer of its own, and spng_get_png_buffer below
  // would have nothing to hand over.
  EXPECT_EQ(spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1), 0);
  EXPECT_EQ(spng_set_ihdr(ctx.get(), &ihdr), 0);
  if (!f.palette.empty()) {
    spng_plte plte{};
    plte.n_entries = static_cast<std::uint32_t>(f.palette.size());
    for (std::size_t i = 0; i < f.palette.size(); ++i) {
      plte.entries[i] = {f.palette[i].red, f.palette[i].green, f.palette[i].blue, 255};
    }
    EXPECT_EQ(spng_set_plte(ctx.get(), &plte), 0);
  }
  if (f.trns) {
    // The setter takes a pointer to non-const, and the fixture is const, so it gets a copy.
    spng_trns trns = *f.trns;
    EXPECT_EQ(spng_set_trns(ctx.get(), &trns), 0);
  }
  if (f.phys) {
    spng_phys phys = *f.phys;
    EXPECT_EQ(spng_set_phys(ctx.get(), &phys), 0);
  }
  // SPNG_ENCODE_FINALIZE has the encoder finish the file with its IEND chunk; without it the
  // buffer would not be a complete PNG.
  EXPECT_EQ(spng_encode_image(ctx.get(), raw.data(), raw.size(), SPNG_FMT_RAW, SPNG_ENCODE_FINALIZE), 0);
  std::size_t size = 0;
  int code = 0;
  // Ownership of the buffer passes to the caller, and it must be released with free, not delete.
  const std::unique_ptr<void, decltype(&std::free)> png(spng_get_png_buffer(ctx.get(), &size, &code), &std::free);
  EXPECT_TRUE(png) << spng_strerror(code);
  const auto* begin = static_cast<const std::uint8_t*>(png.get());
  // A failed encode has already been recorded as a test failure; the empty result keeps the caller
  // from reading through a null pointer.
  return png ? bytes(begin, begin + size) : bytes{};
}

// The lightness rule, computed here from a pixel's samples at the file's depth.
int eight_bits(unsigned sample, int depth) {
  // Only the high byte counts, with no rounding: 0x80FF gives 128, the same as 0x8000.
  if (depth == 16) return static_cast<int>(sample / 256);
  if (depth == 8) return static_cast<int>(sample);
  // The largest sample at depths 1, 2 and 4 is 1, 3 or 15, each a divisor of 255, so the scaling
  // is exact: 1 at depth 2 gives 85, and 7 at depth 4 gives 119.
  return static_cast<int>(sample * 255 / ((1u << depth) - 1));
}
// The 127 rounds the division by 255 to the nearest. Black at alpha 128 gives (0 + 255 * 127 +
// 127) / 255 = 127, and white stays 255 at any alpha.
int over_white_paper(int colour, int alpha) { return (colour * alpha + 255 * (255 - alpha) + 127) / 255; }
// The weights add up to 1000, so equal channels come back unchanged, and the 500 rounds to the
// nearest: pure red is (76245 + 500) / 1000 = 76.
int luma(int r, int g, int b) { return (299 * r + 587 * g + 114 * b + 500) / 1000; }

int expected_value(const png_fixture& f, const unsigned* px) {
  const int d = f.depth;
  switch (f.colour_type) {
    case SPNG_COLOR_TYPE_INDEXED:
      // Palette images decode to their indices, not to lightness; the colours are checked apart,
      // through the image's description.
      return static_cast<int>(px[0]);
    case SPNG_COLOR_TYPE_GRAYSCALE:
      // The key is compared at the file's full depth, before any reduction. With a 16-bit key of
      // 0x1234, the sample 0x1235 is not clear, though both reduce to 18.
      return f.trns && px[0] == f.trns->gray ? 255 : eight_bits(px[0], d);
    case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA:
      return over_white_paper(eight_bits(px[0], d), eight_bits(px[1], d));
    case SPNG_COLOR_TYPE_TRUECOLOR: {
      // All three samples must match. A keyed pixel then counts as alpha 0, which turns each
      // channel into 255 and so the pixel into white paper.
      const bool keyed = f.trns && px[0] == f.trns->red && px[1] == f.trns->green && px[2] == f.trns->blue;
      const int a = keyed ? 0 : 255;
      return luma(over_white_paper(eight_bits(px[0], d), a), over_white_paper(eight_bits(px[1], d), a),
                  over_white_paper(eight_bits(px[2], d), a));
    }
    // RGB with alpha. Each channel is laid over white and rounded first, and the weights come
    // after: red at alpha 128 becomes 255, 127, 127, and its lightness is (165272 + 500) / 1000 =
    // 165.
    default: {
      const int a = eight_bits(px[3], d);
      return luma(over_white_paper(eight_bits(px[0], d), a), over_white_paper(eight_bits(px[1], d), a),
                  over_white_paper(eight_bits(px[2], d), a));
    }
  }
}

bytes expected_values(const png_fixture& f, const std::vector<unsigned>& samples) {
  const std::size_t channels = channels_of(f.colour_type);
  bytes values;
  // Steps by whole pixels; the condition keeps expected_value from reading channels beyond the
  // last sample.
  for (std::size_t i = 0; i + channels <= samples.size(); i += channels) {
    values.push_back(static_cast<std::uint8_t>(expected_value(f, &samples[i])));
  }
  return values;
}

// Samples spread over the depth's range; where there is a colour key, every third pixel is the key
// and the one after it misses the key by the lowest bit of its last sample.
std::vector<unsigned> samples_for(const png_fixture& f) {
  const std::size_t channels = channels_of(f.colour_type);
  const std::size_t pixels = static_cast<std::size_t>(f.width) * static_cast<std::size_t>(f.height);
  // A fixed seed makes the samples a function of the fixture alone, so a failure repeats exactly,
  // and two calls with the same fixture agree.
  std::uint32_t state = 12345u + f.depth + f.colour_type;
  std::vector<unsigned> samples;
  for (std::size_t i = 0; i < pixels * channels; ++i) {
    // The arithmetic wraps at 32 bits by design of this kind of generator, which is why the state
    // is an unsigned 32-bit type.
    state = state * 1103515245u + 12345u;
    // The lowest bits of such a generator repeat after very few steps, so they are dropped. The 24
    // bits left are enough for a 16-bit sample.
    samples.push_back((state >> 8) % (1u << f.depth));
  }
  // Palette images are left out because their tRNS holds alphas, not a colour to match.
  const bool keyed = f.trns && f.colour_type != SPNG_COLOR_TYPE_INDEXED;
  for (std::size_t p = 0; keyed && p < pixels; ++p) {
    unsigned* px = &samples[p * channels];
    // Copying takes as many values as there are channels, so a grey pixel uses the first slot only
    // and an RGB pixel all three.
    const std::array<unsigned, 3> key = {f.colour_type == SPNG_COLOR_TYPE_GRAYSCALE ? f.trns->gray : f.trns->red,
                                         f.trns->green, f.trns->blue};
    if (p % 3 == 0 || p % 3 == 1) std::copy_n(key.begin(), channels, px);
    // The flip must follow the copy above. It moves the last sample by one and stays within the
    // depth: an 8-bit blue of 255 becomes 254. A reader that compared loosely would wrongly clear
    // this pixel.
    if (p % 3 == 1) px[channels - 1] ^= 1;
  }
  return samples;
}

// Every row of a fresh decoder, or the error that stopped it.
result<bytes> decode_all(const source_image& image) {
  result<std::unique_ptr<row_decoder>> rows = image.rows();
  if (!rows.ok()) return rows.failure();
  const auto width = static_cast<std::size_t>(image.description().width);
  bytes values(width * static_cast<std::size_t>(image.description().height));
  for (std::size_t y = 0; y < static_cast<std::size_t>(image.description().height); ++y) {
    if (error e = (*rows)->next(values.data() + y * width); !e.ok()) return e;
  }
  return values;
}

result<bytes> read_png(const bytes& file) {
  result<std::unique_ptr<source_image>> image = open_png(file);
  if (!image.ok()) return image.failure();
  return decode_all(**image);
}

struct layout_case {
  const char* name;
  std::uint8_t colour_type;
  std::uint8_t depth;
  bool trns;  // a colour key (grey, RGB) or palette alphas
};

png_fixture fixture_of(const layout_case& c, int width, int height, bool interlaced) {
  png_fixture f;
  f.width = width;
  f.height = height;
  f.colour_type = c.colour_type;
  f.depth = c.depth;
  f.interlaced = interlaced;
  if (c.colour_type == SPNG_COLOR_TYPE_INDEXED) {
    // Fewer entries than the depth can index where it can index many: the rest are opaque black.
    const int entries = c.depth == 1 ? 2 : c.depth == 2 ? 3 : c.depth == 4 ? 16 : 200;
    for (int i = 0; i < entries; ++i) {
      // Red and blue wrap at 256, but green differs for each index, so no two entries are equal
      // and a mixed-up index would show. Entry 40 is 24, 215, 120.
      f.palette.push_back({static_cast<std::uint8_t>(i * 7), static_cast<std::uint8_t>(255 - i),
                           static_cast<std::uint8_t>(i * 3), 255});
    }
  }
  // Both uses of the struct are filled in at once, and the colour type decides which one counts.
  // At depth 8 the grey key is 85 and the RGB key 51, 127, 255, distinct so that swapped channels
  // would be noticed.
  if (c.trns) {
    spng_trns trns{};
    const auto top = static_cast<std::uint16_t>((1u << c.depth) - 1);
    trns.gray = top / 3;
    trns.red = top / 5;
    trns.green = top / 2;
    trns.blue = top;
    // Fewer alphas than palette entries: entry 0 is clear, entry 1 half clear, and the entries
    // after them must come out opaque.
    trns.n_type3_entries = 2;
    trns.type3_alpha[0] = 0;
    trns.type3_alpha[1] = 128;
    f.trns = trns;
  }
  return f;
}

// The fifteen pairs of colour type and depth that PNG allows appear once each without a tRNS
// chunk, and some again with one. The names go into failure messages.
const layout_case every_layout[] = {
    {"grey 1", SPNG_COLOR_TYPE_GRAYSCALE, 1, false},
    {"grey 2", SPNG_COLOR_TYPE_GRAYSCALE, 2, false},
    {"grey 4", SPNG_COLOR_TYPE_GRAYSCALE, 4, false},
    {"grey 8", SPNG_COLOR_TYPE_GRAYSCALE, 8, false},
    {"grey 16", SPNG_COLOR_TYPE_GRAYSCALE, 16, false},
    {"grey 2 keyed", SPNG_COLOR_TYPE_GRAYSCALE, 2, true},
    {"grey 8 keyed", SPNG_COLOR_TYPE_GRAYSCALE, 8, true},
    {"grey 16 keyed", SPNG_COLOR_TYPE_GRAYSCALE, 16, true},
    {"grey and alpha 8", SPNG_COLOR_TYPE_GRAYSCALE_ALPHA, 8, false},
    {"grey and alpha 16", SPNG_COLOR_TYPE_GRAYSCALE_ALPHA, 16, false},
    {"RGB 8", SPNG_COLOR_TYPE_TRUECOLOR, 8, false},
    {"RGB 16", SPNG_COLOR_TYPE_TRUECOLOR, 16, false},
    {"RGB 8 keyed", SPNG_COLOR_TYPE_TRUECOLOR, 8, true},
    {"RGB 16 keyed", SPNG_COLOR_TYPE_TRUECOLOR, 16, true},
    {"RGBA 8", SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 8, false},
    {"RGBA 16", SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 16, false},
    {"palette 1", SPNG_COLOR_TYPE_INDEXED, 1, false},
    {"palette 2", SPNG_COLOR_TYPE_INDEXED, 2, false},
    {"palette 4", SPNG_COLOR_TYPE_INDEXED, 4, false},
    {"palette 8", SPNG_COLOR_TYPE_INDEXED, 8, false},
    {"palette 2 with alphas", SPNG_COLOR_TYPE_INDEXED, 2, true},
    {"palette 8 with alphas", SPNG_COLOR_TYPE_INDEXED, 8, true},
};

TEST(PngReader, EveryLayoutGivesTheLightnessRuleOrItsIndices) {
  for (const layout_case& c : every_layout) {
    for (const bool interlaced : {false, true}) {
      const std::string name = std::string(c.name) + (interlaced ? " interlaced" : "");
      // Neither side is a multiple of 8, so rows of small samples end inside a byte and Adam7's 8
      // by 8 pattern is cut off at both edges.
      const png_fixture f = fixture_of(c, 13, 11, interlaced);
      const std::vector<unsigned> samples = samples_for(f);
      const bytes file = make_png(f, samples);  // which the image refers to
      const result<std::unique_ptr<source_image>> image = open_png(file);
      ASSERT_TRUE(image.has_value()) << name << ": " << said(image.failure());
      const source_description& d = (*image)->description();
      EXPECT_EQ(d.format, image_format::png) << name;
      EXPECT_EQ(d.width, 13) << name;
      EXPECT_EQ(d.height, 11) << name;
      EXPECT_TRUE(d.costly) << name;
      EXPECT_FALSE(d.density.known()) << name;
      EXPECT_EQ(d.palette, c.colour_type == SPNG_COLOR_TYPE_INDEXED) << name;
      if (d.palette) {
        // The table has 256 colours whatever the file holds, so any index can be looked up. This
        // has to be an ASSERT, because the loop below indexes all of them.
        ASSERT_EQ(d.colours.size(), 256u) << name;
        for (std::size_t i = 0; i < 256; ++i) {
          // Starts from the file's entry or the black filler, then lays the tRNS alpha over it.
          // For the 2-bit palette with alphas, entries 0 and 1 take 0 and 128, entry 2 stays
          // opaque, and entries 3 to 255 are black.
          rgba entry = i < f.palette.size() ? f.palette[i] : black;
          if (f.trns && i < f.trns->n_type3_entries) entry.alpha = f.trns->type3_alpha[i];
          EXPECT_EQ(d.colours[i], entry) << name << ": entry " << i;
        }
      } else {
        EXPECT_TRUE(d.colours.empty()) << name;
      }
      const result<bytes> values = decode_all(**image);
      ASSERT_TRUE(values.has_value()) << name << ": " << said(values.failure());
      EXPECT_EQ(*values, expected_values(f, samples)) << name;
    }
  }
}

// The expected values are written out, not computed by expected_value, so a mistake shared by that
// helper and the reader can't hide here.
TEST(PngReader, HandCheckedPixels) {
  struct pixels_case {
    const char* name;
    std::uint8_t colour_type;
    std::uint8_t depth;
    std::vector<unsigned> samples;
    bytes values;
    std::optional<std::array<std::uint16_t, 3>> key;  // grey in the first
  };
  // In the RGB 16 key case, the second pixel misses the key by one in its last sample; its high
  // bytes are 1, 2, 3, which give (299 + 1174 + 342 + 500) / 1000 = 2. In the grey 1 key case both
  // pixels are 255, one through the key and one as plain white.
  const pixels_case cases[] = {
      {"grey 2 scaled to 255", SPNG_COLOR_TYPE_GRAYSCALE, 2, {0, 1, 2, 3}, {0, 85, 170, 255}, {}},
      {"grey 4 scaled to 255", SPNG_COLOR_TYPE_GRAYSCALE, 4, {7, 8, 15}, {119, 136, 255}, {}},
      {"grey 16 by its high byte", SPNG_COLOR_TYPE_GRAYSCALE, 16, {0x8000, 0x80FF, 0x7FFF}, {128, 128, 127}, {}},
      {"grey 16 key at 16 bits", SPNG_COLOR_TYPE_GRAYSCALE, 16, {0x1234, 0x1235, 0x1334}, {255, 18, 19},
       std::array<std::uint16_t, 3>{0x1234, 0, 0}},
      {"grey 1 key", SPNG_COLOR_TYPE_GRAYSCALE, 1, {0, 1}, {255, 255}, std::array<std::uint16_t, 3>{0, 0, 0}},
      {"grey and alpha over white", SPNG_COLOR_TYPE_GRAYSCALE_ALPHA, 8, {0, 128, 200, 0, 100, 255}, {127, 255, 100}, {}},
      {"grey and alpha 16", SPNG_COLOR_TYPE_GRAYSCALE_ALPHA, 16, {0x00FF, 0x80FF}, {127}, {}},
      {"RGB primaries", SPNG_COLOR_TYPE_TRUECOLOR, 8, {255, 0, 0, 0, 255, 0, 0, 0, 255}, {76, 150, 29}, {}},
      {"RGB 16 key at 16 bits", SPNG_COLOR_TYPE_TRUECOLOR, 16, {0x0100, 0x0200, 0x0300, 0x0100, 0x0200, 0x0301},
       {255, 2}, std::array<std::uint16_t, 3>{0x0100, 0x0200, 0x0300}},
      {"RGBA half red", SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 8, {255, 0, 0, 128, 0, 0, 0, 0}, {165, 255}, {}},
      {"RGBA 16 half red", SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 16, {0xFF00, 0x00FF, 0, 0x80FF}, {165}, {}},
  };
  for (const pixels_case& c : cases) {
    png_fixture f;
    f.colour_type = c.colour_type;
    f.depth = c.depth;
    // Every case is a single row, as wide as its list of expected values.
    f.width = static_cast<int>(c.values.size());
    if (c.key) {
      spng_trns trns{};
      // Grey and red share the first slot; the encoder writes the one that the colour type calls
      // for.
      trns.gray = trns.red = (*c.key)[0];
      trns.green = (*c.key)[1];
      trns.blue = (*c.key)[2];
      f.trns = trns;
    }
    for (const bool interlaced : {false, true}) {
      f.interlaced = interlaced;
      const result<bytes> values = read_png(make_png(f, c.samples));
      ASSERT_TRUE(values.has_value()) << c.name << ": " << said(values.failure());
      EXPECT_EQ(*values, c.values) << c.name << (interlaced ? " interlaced" : "");
    }
  }
}

// Adam7's passes are empty, or hold a single pixel, for the smallest sides.
TEST(PngReader, InterlacedImagesOfEverySmallSize) {
  const layout_case layouts[] = {
      {"grey 4", SPNG_COLOR_TYPE_GRAYSCALE, 4, false},
      {"RGB 16 keyed", SPNG_COLOR_TYPE_TRUECOLOR, 16, true},
      {"palette 1", SPNG_COLOR_TYPE_INDEXED, 1, false},
  };
  for (const layout_case& c : layouts) {
    // The interlacing pattern repeats every 8 pixels, so sides up to 10 also reach a second tile:
    // at width 9 the first pass holds two pixels in a row, those of columns 0 and 8.
    for (int width = 1; width <= 10; ++width) {
      for (int height = 1; height <= 10; ++height) {
        const png_fixture f = fixture_of(c, width, height, true);
        const std::vector<unsigned> samples = samples_for(f);
        const result<bytes> values = read_png(make_png(f, samples));
        ASSERT_TRUE(values.has_value()) << c.name << " " << width << "x" << height << ": " << said(values.failure());
        EXPECT_EQ(*values, expected_values(f, samples)) << c.name << " " << width << "x" << height;
      }
    }
  }
}

TEST(PngReader, TwoDecodersRunSideBySide) {
  for (const bool interlaced : {false, true}) {
    const png_fixture f = fixture_of({"RGBA 16", SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 16, false}, 13, 11, interlaced);
    const std::vector<unsigned> samples = samples_for(f);
    const bytes file = make_png(f, samples);
    const result<std::unique_ptr<source_image>> image = open_png(file);
    ASSERT_TRUE(image.has_value()) << said(image.failure());
    result<std::unique_ptr<row_decoder>> first = (*image)->rows(), second = (*image)->rows();
    ASSERT_TRUE(first.has_value() && second.has_value());
    const bytes expected = expected_values(f, samples);
    for (std::size_t y = 0; y < 11; ++y) {
      bytes a(13), b(13);
      ASSERT_TRUE((*first)->next(a.data()).ok());
      ASSERT_TRUE((*second)->next(b.data()).ok());
      EXPECT_EQ(a, b) << "row " << y;
      EXPECT_EQ(a, bytes(expected.begin() + static_cast<std::ptrdiff_t>(y * 13),
                         expected.begin() + static_cast<std::ptrdiff_t>(y * 13 + 13)))
          << "row " << y;
    }
  }
}

TEST(PngReader, DensityFromPhys) {
  struct density_case {
    const char* name;
    std::optional<spng_phys> phys;
    resolution density;
  };
  // The two axes differ, so swapping them would fail. The last field of the chunk is its unit: 1
  // is the metre, and 0 leaves only a proportion.
  const density_case cases[] = {
      {"pixels per metre", spng_phys{11811, 5906, 1}, {resolution::unit::metre, 11811, 5906}},
      {"proportions", spng_phys{2, 1, 0}, {resolution::unit::aspect, 2, 1}},
      {"none", std::nullopt, {}},
  };
  for (const density_case& c : cases) {
    png_fixture f;
    f.phys = c.phys;
    const bytes file = make_png(f, {0});
    const result<std::unique_ptr<source_image>> image = open_png(file);
    ASSERT_TRUE(image.has_value()) << c.name << ": " << said(image.failure());
    EXPECT_EQ((*image)->description().density, c.density) << c.name;
  }
}

// Files altered after encoding: chunk by chunk.
struct chunk {
  std::size_t offset;  // of its length field
  std::string type;
  // Counts the chunk's data only, without the 4 bytes each of length, type and checksum.
  std::uint32_t length;
};

std::uint32_t big_endian(const bytes& file, std::size_t at) {
  return std::uint32_t{file.at(at)} << 24 | std::uint32_t{file.at(at + 1)} << 16 | std::uint32_t{file.at(at + 2)} << 8 |
         file.at(at + 3);
}

// Overwrites four bytes that must already be there; it throws instead of growing the file.
void put_big_endian(bytes& file, std::size_t at, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) file.at(at + i) = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

std::vector<chunk> chunks_of(const bytes& file) {
  std::vector<chunk> chunks;
  // Starts after the 8-byte signature and stops when fewer than the 12 bytes of an empty chunk
  // remain. IHDR sits at 8 with 13 bytes of data, so the next chunk is at 8 + 12 + 13 = 33.
  for (std::size_t at = 8; at + 12 <= file.size();) {
    const std::uint32_t length = big_endian(file, at);
    chunks.push_back({at, std::string(file.begin() + static_cast<std::ptrdiff_t>(at + 4),
                                      file.begin() + static_cast<std::ptrdiff_t>(at + 8)),
                      length});
    at += 12 + length;
  }
  return chunks;
}

// A chunk's checksum, made right again after its bytes were changed.
void seal(bytes& file, const chunk& c) {
  // The checksum covers the type and the data but not the length field, hence the 4 added to both
  // the start and the count.
  const auto crc = crc32(0, file.data() + c.offset + 4, static_cast<uInt>(c.length + 4));
  put_big_endian(file, c.offset + 8 + c.length, static_cast<std::uint32_t>(crc));
}

// Finds the first chunk of that type. If there is none, the test is marked failed but goes on with
// a chunk of offset and length 0.
chunk find_chunk(const bytes& file, const std::string& type) {
  for (const chunk& c : chunks_of(file)) {
    if (c.type == type) return c;
  }
  ADD_FAILURE() << "no " << type;
  return {};
}

// The error of opening `file` or, if it opens, of decoding it.
error failure_of(const bytes& file) {
  const result<bytes> values = read_png(file);
  return values.ok() ? error{} : values.failure();
}

// A grey image of noise, which the encoder can't shrink: a long IDAT.
bytes noise_png(bool interlaced) {
  png_fixture f;
  f.width = 40;
  f.height = 30;
  f.interlaced = interlaced;
  return make_png(f, samples_for(f));
}

TEST(PngReader, AFileThatStopsEndsEarly) {
  for (const bool interlaced : {false, true}) {
    const bytes whole = noise_png(interlaced);
    const chunk idat = find_chunk(whole, "IDAT");
    // Each cut keeps the signature and the whole IHDR, so the size is known and the loss is in
    // what follows. The last one has all its image data and still counts as ending early.
    const std::size_t cuts[] = {
        33,                              // after the IHDR
        idat.offset + 6,                 // in IDAT's header
        idat.offset + 8 + 10,            // in the image data's first bytes
        idat.offset + 8 + idat.length / 2,
        idat.offset + 8 + idat.length,  // before IDAT's checksum
        whole.size() - 12,               // without IEND
    };
    for (const std::size_t cut : cuts) {
      const error e = failure_of(bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut)));
      EXPECT_EQ(e.code(), errc::data_ends_early) << cut << " of " << whole.size() << ": " << said(e);
      EXPECT_EQ(e.format(), image_format::png);
    }
    // At 20 bytes the file stops inside IHDR, before the size is complete. That is a different
    // error, and it carries the number of bytes.
    EXPECT_EQ(failure_of(bytes(whole.begin(), whole.begin() + 20)),
              error(errc::header_too_short, {20}).about(image_format::png));
  }
}

TEST(PngReader, AnImageWhoseDataStopsShortEndsEarly) {
  // The IDAT's stream ends before the image is complete: its end marker is there, but half the rows
  // are missing.
  png_fixture f;
  f.width = 8;
  f.height = 8;
  bytes file = make_png(f, samples_for(f));
  put_big_endian(file, 20, 16);  // IHDR's height
  // Without a fresh checksum the reader would stop at the altered IHDR and never get to the
  // missing rows.
  seal(file, find_chunk(file, "IHDR"));
  EXPECT_EQ(failure_of(file), error(errc::data_ends_early).about(image_format::png));
}

TEST(PngReader, ABadChecksumIsAnErrorInCriticalChunksOnly) {
  // Asked of libspng, so the test doesn't depend on the wording of its messages.
  const std::string checksum = spng_strerror(SPNG_ECHUNK_CRC);
  for (const char* type : {"IHDR", "IDAT"}) {
    bytes file = noise_png(false);
    const chunk c = find_chunk(file, type);
    // Changes the first byte of the stored checksum and leaves the data intact, so the mismatch is
    // the only fault.
    file.at(c.offset + 8 + c.length) ^= 1;
    EXPECT_EQ(failure_of(file), error(errc::decoder_failed, {}, 0, checksum).about(image_format::png)) << type;
  }
  // An ancillary chunk with a bad checksum is left out.
  png_fixture f;
  f.phys = spng_phys{3780, 3780, 1};
  bytes file = make_png(f, {9});
  const chunk phys = find_chunk(file, "pHYs");
  // This time the data changes under an unchanged checksum. Only the density is lost: the file
  // still opens and its pixel decodes.
  file.at(phys.offset + 8) ^= 1;
  const result<std::unique_ptr<source_image>> image = open_png(file);
  ASSERT_TRUE(image.has_value()) << said(image.failure());
  EXPECT_FALSE((*image)->description().density.known());
  EXPECT_EQ(decode_all(**image).failure(), error{});
}

// A header claiming a size, over whatever data.
bytes claiming(std::uint32_t width, std::uint32_t height, bool interlaced) {
  // Encodes one pixel and then overwrites the size in IHDR, whose data begins with the width and
  // then the height. The new checksum lets the reader get as far as judging the size.
  png_fixture f;
  f.interlaced = interlaced;
  bytes file = make_png(f, {0});
  const chunk ihdr = find_chunk(file, "IHDR");
  put_big_endian(file, ihdr.offset + 8, width);
  put_big_endian(file, ihdr.offset + 12, height);
  seal(file, ihdr);
  return file;
}

TEST(PngReader, SizesBeyondTheLargestSourceAreRefusedAtOpen) {
  // Products of these sides don't fit in 32 bits: 65536 x 65537 would wrap to 65536 and look like
  // a small image.
  const std::uint32_t sides[][2] = {{2147483647, 2147483647}, {65536, 65537}, {2147483647, 3}};
  for (const auto& side : sides) {
    const result<std::unique_ptr<source_image>> image = open_png(claiming(side[0], side[1], false));
    EXPECT_EQ(image.failure(), error(errc::image_too_large, {side[0], side[1]}).about(image_format::png))
        << side[0] << "x" << side[1];
  }
}

// A small file whose stream inflates to row after row of a vast image, and then stops: the decoder
// fails when the data does, having held no more than a row (or, interlaced, a raster it barely
// touched).
TEST(PngReader, ADecompressionBombStopsWithTheData) {
  for (const bool interlaced : {false, true}) {
    bytes file = claiming(65535, 65535, interlaced);
    const bytes zeros(std::size_t{65536} * 200, 0);  // 200 rows of filter 0 and black
    uLongf size = compressBound(static_cast<uLong>(zeros.size()));
    bytes stream(size);
    ASSERT_EQ(compress2(stream.data(), &size, zeros.data(), static_cast<uLong>(zeros.size()), 9), Z_OK);
    stream.resize(size);
    const chunk idat = find_chunk(file, "IDAT");
    bytes bomb(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(idat.offset));
    bytes data(8, 0);
    put_big_endian(data, 0, static_cast<std::uint32_t>(stream.size()));
    std::copy_n("IDAT", 4, data.begin() + 4);
    data.insert(data.end(), stream.begin(), stream.end());
    data.resize(data.size() + 4);
    bomb.insert(bomb.end(), data.begin(), data.end());
    seal(bomb, {idat.offset, "IDAT", static_cast<std::uint32_t>(stream.size())});
    const bytes iend = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
    bomb.insert(bomb.end(), iend.begin(), iend.end());
    ASSERT_LT(bomb.size(), std::size_t{32768});

    const result<std::unique_ptr<source_image>> image = open_png(bomb);
    ASSERT_TRUE(image.has_value()) << said(image.failure());
    EXPECT_EQ((*image)->description().width, 65535);
    result<std::unique_ptr<row_decoder>> rows = (*image)->rows();
    error stopped = rows.failure();  // where an interlaced image is decoded
    int decoded = 0;
    for (bytes row(65535); rows.ok() && stopped.ok(); ++decoded) stopped = (*rows)->next(row.data());
    EXPECT_EQ(stopped, error(errc::data_ends_early).about(image_format::png)) << said(stopped);
    EXPECT_LE(decoded, interlaced ? 0 : 201) << "calls to next";
  }
}

TEST(PngReader, GarbledDataGivesLibspngsReason) {
  bytes file = noise_png(false);
  const chunk idat = find_chunk(file, "IDAT");
  // The low four bits of a zlib stream's first byte name the method and must be 8 for deflate. The
  // chunk is sealed again so that the inflating fails and not the checksum.
  file.at(idat.offset + 8) = 0x00;  // not a zlib header
  seal(file, idat);
  const error e = failure_of(file);
  EXPECT_EQ(e.code(), errc::decoder_failed) << said(e);
  EXPECT_FALSE(e.text().empty());
  EXPECT_EQ(e.format(), image_format::png);
}

// The writer's files, read back.
bitmap drawing(int width, int height) {
  bitmap b;
  EXPECT_TRUE(b.init(width, height, 3));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      if ((x * 7 + y * 3) % 5 == 0) b.row(y)[x] = 7;
      // Runs second and wins where both patterns meet: the pixel at 2, 2 is first set to 7 and
      // then to 5, so it counts as paper.
      if ((x + y) % 11 == 4) b.row(y)[x] = 5;  // a third colour: paper
    }
  }
  b.background = 3;
  b.foreground = 7;
  return b;
}

// The indices the file should hold: 1 for the foreground and 0 for every other value, the third
// colour included.
bytes ink_of(const bitmap& b) {
  bytes ink;
  for (const std::uint8_t pixel : b.data()) ink.push_back(pixel == b.foreground ? 1 : 0);
  return ink;
}

std::vector<std::string> chunk_types(const bytes& file) {
  std::vector<std::string> types;
  for (const chunk& c : chunks_of(file)) {
    if (types.empty() || types.back() != c.type) types.push_back(c.type);  // IDATs as one
  }
  return types;
}

TEST(PngWriter, OneBitPaletteOfPaperAndInkReadsBack) {
  struct colours_case {
    const char* name;
    rgba paper;
    rgba ink;
    bool trns;
  };
  const colours_case cases[] = {
      {"black on white", white, black, false},
      {"coloured", {250, 240, 200, 255}, {10, 20, 160, 255}, false},
      {"clear paper", {255, 255, 255, 0}, black, true},
      {"half ink", white, {200, 0, 0, 128}, true},
  };
  for (const colours_case& c : cases) {
    for (const int width : {1, 7, 8, 9, 13, 17}) {
      const std::string name = std::string(c.name) + " " + std::to_string(width) + " wide";
      const bitmap pixels = drawing(width, 5);
      output_traits traits;
      traits.format = image_format::png;
      traits.paper = c.paper;
      traits.ink = c.ink;
      const result<bytes> file = encode_png(pixels, traits);
      ASSERT_TRUE(file.has_value()) << name << ": " << said(file.failure());

      // IHDR: the size, then depth 1, colour type 3, compression, filter, no interlacing.
      ASSERT_GE(file->size(), 33u);
      EXPECT_EQ(big_endian(*file, 16), static_cast<std::uint32_t>(width)) << name;
      EXPECT_EQ(big_endian(*file, 20), 5u) << name;
      EXPECT_EQ(bytes(file->begin() + 24, file->begin() + 29), (bytes{1, 3, 0, 0, 0})) << name;
      const std::vector<std::string> expected_types =
          c.trns ? std::vector<std::string>{"IHDR", "PLTE", "tRNS", "IDAT", "IEND"}
                 : std::vector<std::string>{"IHDR", "PLTE", "IDAT", "IEND"};
      EXPECT_EQ(chunk_types(*file), expected_types) << name;
      EXPECT_EQ(find_chunk(*file, "PLTE").length, 6u) << name;

      const result<std::unique_ptr<source_image>> image = open_png(*file);
      ASSERT_TRUE(image.has_value()) << name << ": " << said(image.failure());
      const source_description& d = (*image)->description();
      ASSERT_TRUE(d.palette) << name;
      EXPECT_EQ(d.colours[0], c.paper) << name;
      EXPECT_EQ(d.colours[1], c.ink) << name;
      const result<bytes> values = decode_all(**image);
      ASSERT_TRUE(values.has_value()) << name << ": " << said(values.failure());
      EXPECT_EQ(*values, ink_of(pixels)) << name;
    }
  }
}

TEST(PngWriter, PhysInPixelsPerMetre) {
  struct phys_case {
    const char* name;
    resolution density;
    std::optional<resolution> read;  // none: no pHYs
  };
  const phys_case cases[] = {
      {"inch", {resolution::unit::inch, 300, 72}, resolution{resolution::unit::metre, 11811, 2835}},
      {"centimetre", {resolution::unit::centimetre, 118.114, 39.37}, resolution{resolution::unit::metre, 11811, 3937}},
      {"metre", {resolution::unit::metre, 2834.5, 100}, resolution{resolution::unit::metre, 2835, 100}},
      {"aspect", {resolution::unit::aspect, 1.6, 3}, resolution{resolution::unit::aspect, 2, 3}},
      {"unknown", {}, std::nullopt},
      {"rounds to none", {resolution::unit::metre, 0.4, 10}, std::nullopt},
      {"beyond the field", {resolution::unit::inch, 1e9, 300}, std::nullopt},
  };
  for (const phys_case& c : cases) {
    output_traits traits;
    traits.format = image_format::png;
    traits.density = c.density;
    const result<bytes> file = encode_png(drawing(9, 4), traits);
    ASSERT_TRUE(file.has_value()) << c.name << ": " << said(file.failure());
    const std::vector<std::string> types = chunk_types(*file);
    EXPECT_EQ(std::count(types.begin(), types.end(), "pHYs"), c.read ? 1 : 0) << c.name;
    const result<std::unique_ptr<source_image>> image = open_png(*file);
    ASSERT_TRUE(image.has_value()) << c.name << ": " << said(image.failure());
    EXPECT_EQ((*image)->description().density, c.read.value_or(resolution{})) << c.name;
  }
}

TEST(PngWriter, AnImageWithoutPixelsHasNoFile) {
  const bitmap empty;
  // A bitmap that was never given a size must produce an error, not an empty file; the error
  // carries both zero sides.
  EXPECT_EQ(encode_png(empty, {}).failure(), error(errc::no_pixels, {0, 0}).about(image_format::png));
}

}  // namespace
