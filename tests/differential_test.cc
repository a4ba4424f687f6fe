// The product against the plain reference, on files chosen to trip it up and on generated drawings:
// the reduction of a file (its runs scanned and marked, never decoded whole), with the fast walks
// and by the plain walk alone, gives the reference's error or its very bytes, and tells events that agree with what the reference finds; the raster
// API gives the reference's colours, crop and reduced pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "drawing.h"
#include "pcx_reader.h"
#include "box_marker.h"
#include "reference.h"
#include "test_images.h"
#include "walk_choice.h"

namespace {

bytes pixels_of(const bitmap& image) { return bytes(image.data().begin(), image.data().end()); }

std::string code_of(const error& e) { return "errc " + std::to_string(static_cast<int>(e.code())); }

// The fast walks turned on or off while it lives, and on again after.
struct fast_walks_turned {
  explicit fast_walks_turned(bool on) { turn_fast_walks(on); }
  ~fast_walks_turned() { turn_fast_walks(true); }
  fast_walks_turned(const fast_walks_turned&) = delete;
  fast_walks_turned& operator=(const fast_walks_turned&) = delete;
};

// The events of a run of reduce_bytes: the file's size once judged; once paper and ink are known the
// crop, which holds the reference's cropped raster at its corners; scaling once the size is whole;
// and the result's size as it is encoded.
void expect_events(const bytes& file, const target& size, const result<bytes>& outcome,
                   const std::vector<event>& told, const std::string& name) {
  using kind = event::kind;
  std::vector<kind> kinds;
  for (const event& e : told) kinds.push_back(e.what);
  const result<pcx_plan> plan = plan_decoding(file);
  if (!plan.ok()) {
    EXPECT_TRUE(told.empty()) << name;
    return;
  }
  ASSERT_FALSE(told.empty()) << name;
  EXPECT_EQ(told[0], (event{kind::decoding, {plan->width(), plan->height()}, image_format::pcx})) << name;
  result<PCX> decoded = reference::decode(file);
  bitmap crop;
  if (decoded.ok()) crop = *decoded;
  if (!decoded.ok() || reference::get_colors(crop) != colours_found::paper_and_ink) {
    EXPECT_EQ(kinds, std::vector<kind>{kind::decoding}) << name;
    return;
  }
  ASSERT_TRUE(reference::clip(crop)) << name;
  std::vector<kind> expected{kind::decoding, kind::clipping, kind::clipped};
  if (complete_size(size.width, size.height, crop.width(), crop.height()).ok()) expected.push_back(kind::scaling);
  if (outcome.ok()) expected.push_back(kind::encoding);
  ASSERT_EQ(kinds, expected) << name;

  const event& clipped = told[2];
  ASSERT_EQ(clipped.right() - clipped.left() + 1, crop.width()) << name;
  ASSERT_EQ(clipped.bottom() - clipped.top() + 1, crop.height()) << name;
  for (int y = 0; y < crop.height(); ++y) {
    const std::uint8_t* at = decoded->row(static_cast<int>(clipped.top()) + y) + clipped.left();
    ASSERT_TRUE(std::equal(at, at + crop.width(), crop.row(y))) << name << ": the crop's row " << y;
  }
  if (outcome.ok()) {
    const result<pcx_plan> written = plan_decoding(*outcome);
    ASSERT_TRUE(written.ok()) << name;
    EXPECT_EQ(told.back(), (event{kind::encoding, {written->width(), written->height()}})) << name;
  }
}

// The raster API over the reference's decoded image: get_colors, clip and scale as the reference's.
void expect_raster_api_agrees(const bytes& file, int w, int h, box_bounds bounds, const std::string& name) {
  const result<PCX> decoded = reference::decode(file);
  if (!decoded.ok()) return;
  bitmap mine = *decoded;
  bitmap plain = *decoded;
  ASSERT_EQ(mine.get_colors(), reference::get_colors(plain)) << name;
  ASSERT_EQ(mine.background, plain.background) << name;
  ASSERT_EQ(mine.foreground, plain.foreground) << name;
  if (plain.foreground < 0) {
    ASSERT_EQ(mine.clip().code(), errc::no_ink_to_clip) << name;
    return;
  }
  ASSERT_TRUE(mine.clip().ok()) << name;
  ASSERT_TRUE(reference::clip(plain)) << name;
  ASSERT_EQ(mine.width(), plain.width()) << name;
  ASSERT_EQ(pixels_of(mine), pixels_of(plain)) << name;
  const result<bitmap> have = scale(mine, w, h, bounds);
  const result<PCX> want = reference::scale(plain, w, h, bounds, *decoded);
  ASSERT_EQ(have.failure(), want.failure()) << name;
  if (want.ok()) {
    ASSERT_EQ(pixels_of(*have), pixels_of(*want)) << name;
  }
}

void expect_same(const bytes& file, int w, int h, const std::string& about) {
  for (const box_bounds bounds : {box_bounds::float_ratio, box_bounds::exact_ratio}) {
    const std::string name = about + " to " + std::to_string(w) + "x" + std::to_string(h) +
                             (bounds == box_bounds::exact_ratio ? ", exact" : "");
    const target size{w, h, bounds};
    const result<bytes> want = reference::reduce(file, size);
    // With the fast walks and without: the plain walk alone.
    for (const bool fast : {true, false}) {
      const fast_walks_turned walks(fast);
      recorded_events events;
      const result<bytes> have = reduce_bytes(file, size, events.sink());
      ASSERT_EQ(have.failure(), want.failure()) << name << (fast ? "" : ", plain") << ": "
                                                << code_of(have.failure()) << ", " << code_of(want.failure());
      if (want.ok()) {
        ASSERT_EQ(*have, *want) << name << (fast ? "" : ", plain");
      }
      expect_events(file, size, have, events.told, name);
    }
    expect_raster_api_agrees(file, w, h, bounds, name);
  }
}

bytes file_of(const PCX_header& header, const bytes& stream) {
  const bool block = header.layout().ok() && header.layout()->has_palette_block();
  if (block) return make_file(header, stream);
  const auto raw = header.serialize();
  bytes file(raw.begin(), raw.end());
  file.insert(file.end(), stream.begin(), stream.end());
  return file;
}

TEST(Differential, MatchesTheReferenceOnTrickyFiles) {
  // In stored rows 0xC1 and 0xFF are plain pixel values, where run-length data would take them as
  // counts.
  PCX_header stored = make_header(4, 3);
  stored.encoding = pcx_uncompressed;
  struct tricky {
    const char* name;
    PCX_header header;
    bytes stream;
  };
  // In the encoded streams a byte with its two top bits set is a count in the low six bits, and
  // the next byte is the value. In the first case four zeros, 0xC6 1 and 0xC5 0 make 4 + 6 + 5 =
  // 15 bytes, which is 5x3, and the run of six ones starts in the last column of row 0 and fills
  // row 1. A count of 0, as in 0xC0 5, adds no pixel.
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
    // The sizes go up to the header's, not the crop's, so where the crop is smaller some of them
    // check that both sides refuse alike.
    for (int w = 1; w <= c.header.width(); ++w) {
      for (int h = 1; h <= c.header.height(); ++h) expect_same(file, w, h, c.name);
    }
    expect_same(file, c.header.width() + 1, 1, c.name);  // refused by both
  }
}

TEST(Differential, MatchesTheReferenceOnGeneratedDrawingsAtEveryWidth) {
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
    ASSERT_TRUE(image.initPCX(PCX_header::for_image(c.width, c.height, c.layout), make_palette(), c.paper).ok());
    draw_line_drawing(image, c.ink);
    if (c.third != c.ink && c.third != c.paper) {
      for (int x = 0; x < c.width; x += 2) image.row(c.height - 2)[x] = c.third;
      image.row(c.height / 2)[0] = c.third;
    }
    result<bytes> file = image.encode();
    ASSERT_TRUE(file.ok());
    if (c.bytes_per_line >= 0) {
      // Rewrite the rows padded to the given length, the padding holding ink to be dropped.
      bytes stream;
      for (int y = 0; y < c.height; ++y) {
        for (int x = 0; x < c.bytes_per_line; ++x) {
          const std::uint8_t v = x < c.width ? image.row(y)[x] : c.ink;
          stream.insert(stream.end(), {0xC1, v});
        }
      }
      file = make_file(make_header(c.width, c.height, c.bytes_per_line), stream);
    }
    const std::string name = std::to_string(c.width) + "x" + std::to_string(c.height);
    ASSERT_TRUE(reference::reduce(*file, {1, 1}).ok()) << name;
    result<PCX> crop = reference::decode(*file);
    ASSERT_TRUE(crop.ok()) << name;
    (void)reference::get_colors(*crop);
    ASSERT_TRUE(reference::clip(*crop)) << name;
    for (int w = 1; w <= crop->width(); ++w) {
      expect_same(*file, w, std::max(1, w * crop->height() / crop->width()), name);
      expect_same(*file, w, crop->height(), name);
    }
  }
}

}  // namespace
