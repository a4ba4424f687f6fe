// Images judged by lightness, the threshold and Otsu's level, the record of runs, and the PNM reader
// and writer.
#include <gtest/gtest.h>

#include <string>

#include "otsu.h"
#include "png_library.h"
#include "library.h"
#include "pipeline.h"
#include "source_image.h"
#include "decoded_runs.h"
#include "test_images.h"
#include "tiff_library.h"
#include "writers.h"

namespace {

// One byte per character, with no terminator added. A string that holds a zero byte must reach
// this function built with an explicit length, as the raw rasters below are, because a std::string
// made from a bare literal ends at its first zero.
bytes text_file(const std::string& text) { return bytes(text.begin(), text.end()); }

// Every row a source decodes, one after another.
bytes decoded_rows(const source_image& source) {
  const source_description& about = source.description();
  bytes all(static_cast<std::size_t>(about.width) * static_cast<std::size_t>(about.height));
  result<std::unique_ptr<row_decoder>> rows = source.rows();
  EXPECT_TRUE(rows.ok());
  if (!rows.ok()) return {};
  for (int y = 0; y < about.height; ++y) {
    const error failed = (*rows)->next(all.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(about.width));
    EXPECT_EQ(failed, error()) << "row " << y;
    if (!failed.ok()) return {};
  }
  return all;
}

TEST(Lightness, SamplesComeToEightBitsAndAlphaLiesOverWhite) {
  EXPECT_EQ(to_8_bits(1, 1), 255);
  // Two bits run from 0 to 3, so 1 becomes 255 / 3 = 85. Four bits run to 15, and the 7 below
  // becomes 7 * 17 = 119.
  EXPECT_EQ(to_8_bits(1, 2), 85);
  EXPECT_EQ(to_8_bits(7, 4), 119);
  // A 16-bit sample gives its high byte and is not rounded: 0x12FF scaled and rounded would be
  // 0x13, as 4863 / 257 is 18.92.
  EXPECT_EQ(to_8_bits(0x12FF, 16), 0x12);
  EXPECT_EQ(maxval_to_8_bits(1, 3), 85);  // (255 + 1) / 3
  EXPECT_EQ(maxval_to_8_bits(2, 3), 170);  // (510 + 1) / 3
  EXPECT_EQ(maxval_to_8_bits(500, 1000), 128);  // (127500 + 500) / 1000
  EXPECT_EQ(maxval_to_8_bits(0xABCD, 65535), 0xAB);
  EXPECT_EQ(over_white(0, 0), 255);
  EXPECT_EQ(over_white(0, 255), 0);
  EXPECT_EQ(over_white(0, 128), 127);  // (32385 + 127) / 255
  EXPECT_EQ(lightness(255, 0, 0), 76);  // (76245 + 500) / 1000
  EXPECT_EQ(lightness(0, 255, 0), 150);
  EXPECT_EQ(lightness(0, 0, 255), 29);
  // With the usual weights of 299, 587 and 114 thousandths: 5980 + 17610 + 13680 = 37270, plus
  // 500, divided by 1000 and cut to 37. The raw PPM and the 24-bit PCX tests use this same colour.
  EXPECT_EQ(lightness(rgba{20, 30, 120, 255}), 37);
  EXPECT_EQ(lightness(rgba{0, 0, 0, 0}), 255) << "transparent black is white paper";
}

TEST(Otsu, PicksTheLevelThatSeparatesTheClassesBest) {
  struct otsu_case {
    const char* name;
    // Lightnesses that are not listed have no pixels. Each is listed once, since the loop below
    // assigns a count and does not add to it.
    std::vector<std::pair<int, std::uint64_t>> counts;  // lightness, pixels
    int level;
  };
  // Two counts of 2^31 make a total one past the 32-bit range. A lightness sum multiplied by the
  // other class's count reaches 255 * 2^31 * 2^31, which passes 64 bits as well, so these cases
  // guard the width of the arithmetic.
  const std::uint64_t half = std::uint64_t{1} << 31;
  // A level t puts the lightnesses below t in the darker class, so two neighbours at 100 and 101
  // part at 101. The score is (sum1 * n0 - sum0 * n1)^2 / (n0 * n1). For the outlier case at t =
  // 11, n0 = 2, sum0 = 10, n1 = 98 and sum1 = 1960, giving (3920 - 980)^2 / 196. Levels between
  // two occupied lightnesses tie and the smallest wins: in the scan, 129 to 192 make the same
  // split, so the answer is 129.
  const otsu_case cases[] = {
      {"no pixels: the standard level", {}, 128},
      {"one lightness: the standard level", {{90, 40}}, 128},
      {"black and white: every level ties, the smallest wins", {{0, 10}, {255, 10}}, 1},
      {"neighbours", {{100, 5}, {101, 5}}, 101},
      // t = 1 gives 1970^2 / 99 = 39201; t = 11 gives 2940^2 / 196 = 44100.
      {"a dark outlier joins the darker class", {{0, 1}, {10, 1}, {20, 98}}, 11},
      {"2^32 pixels in two halves", {{0, half}, {255, half}}, 1},
      {"one ink pixel among 2^32 - 1", {{10, 2 * half - 1}, {250, 1}}, 11},
      // Checked against every level in exact fractions.
      {"an anti-aliased scan", {{0, 40}, {64, 6}, {128, 5}, {192, 8}, {255, 400}}, 129},
  };
  for (const auto& c : cases) {
    lightness_histogram histogram{};
    for (const auto& [y, n] : c.counts) histogram[static_cast<std::size_t>(y)] = n;
    EXPECT_EQ(otsu_level(histogram), c.level) << c.name;
  }
}

// Runs kept and replayed give back the walk, gaps filled in; a record that passes its bound is dropped.
TEST(RunRecord, ReplaysTheWalkItKept) {
  // The rows cover the cases where a gap matters: zeros between two values, a row of nothing but
  // zeros, values at both ends of a row, and one value across a whole row.
  const bitmap image = make_bitmap(7, 4, {0, 1, 1, 0, 0, 2, 2,  //
                                          0, 0, 0, 0, 0, 0, 0,  //
                                          2, 0, 0, 0, 0, 0, 1,  //
                                          1, 1, 1, 1, 1, 1, 1});
  using run = std::tuple<int, std::int64_t, std::int64_t, int>;
  // Generic, so that the same collector serves the recording walk and the replay. The visitor
  // returns true to ask for the next run, and the walk itself must return true, meaning that it
  // was not cut off.
  const auto runs_of = [](const auto& source) {
    std::vector<run> runs;
    EXPECT_TRUE(for_each_run(source, [&](int y, std::int64_t x, std::int64_t x_end, int value) {
      runs.emplace_back(y, x, x_end, value);
      return true;
    }));
    return runs;
  };
  for (const int gap : {-1, 0, 1}) {
    run_record record(image.width(), image.height(), gap, 1 << 20);
    // Walking the wrapper visits the image's runs and fills the record as a side effect. This has
    // to come before complete() is asked and before the record is walked on its own, or there
    // would be nothing to replay.
    const std::vector<run> walked = runs_of(recording<bitmap>{image, record});
    ASSERT_TRUE(record.complete()) << gap;
    EXPECT_EQ(runs_of(record), walked) << "gap " << gap;
  }
  run_record small(image.width(), image.height(), 0, 40);
  // The bound of 40 is too small for this image. runs_of still expects the walk to return true, so
  // a record that overflows must not stop the walk it listens to. Afterwards the record is empty
  // and not partly filled, so no caller can replay half an image.
  runs_of(recording<bitmap>{image, small});
  EXPECT_FALSE(small.complete());
  EXPECT_EQ(small.size(), 0u);
}

struct pnm_case {
  const char* name;
  std::string file;
  image_format format;
  int width;
  int height;
  bytes values;  // lightness, row after row
};

TEST(PnmReader, ReadsEveryKindAsLightness) {
  const std::string pbm_raw = std::string("P4\n10 2\n") + std::string("\xC0\x40\x00\x80", 4);
  const std::string pgm_16 = std::string("P5 2 1 65535 ") + "\x12\x34\xFF\xFF";
  const std::string ppm_raw = std::string("P6\n2 1\n255\n") + std::string("\xFF\x00\x00\x14\x1E\x78", 6);
  const pnm_case cases[] = {
      {"plain PBM, digits packed, comments", "P1\n# a comment\n3 2 1 0\n0 # more\n011", image_format::pbm, 3, 2,
       {0, 255, 255, 255, 0, 0}},
      {"raw PBM, rows padded to a byte", pbm_raw, image_format::pbm, 10, 2,
       {0, 0, 255, 255, 255, 255, 255, 255, 255, 0, 255, 255, 255, 255, 255, 255, 255, 255, 0, 255}},
      {"plain PGM of maxval 3", "P2 4 1 3\n0 1 2 3", image_format::pgm, 4, 1, {0, 85, 170, 255}},
      {"raw PGM of 16 bits", pgm_16, image_format::pgm, 2, 1, {0x12, 0xFF}},
      {"raw PGM, a comment ends the header", std::string("P5 1 1 255#c\n") + "\x40", image_format::pgm, 1, 1,
       {0x40}},
      {"plain PPM", "P3 2 1 255 255 0 0  0 255 0", image_format::ppm, 2, 1, {76, 150}},
      {"raw PPM", ppm_raw, image_format::ppm, 2, 1, {76, 37}},
      {"two images: the first", "P2 1 1 255 9\nP2 1 1 255 200\n", image_format::pgm, 1, 1, {9}},
      {"PAM black and white (1 is white)",
       std::string("P7\nWIDTH 2\nHEIGHT 1\nDEPTH 1\nMAXVAL 1\nTUPLTYPE BLACKANDWHITE\nENDHDR\n") +
           std::string("\x00\x01", 2),
       image_format::pam, 2, 1, {0, 255}},
      {"PAM grey with alpha over white",
       std::string("P7\n#c\nWIDTH 2\nHEIGHT 1\nDEPTH 2\nMAXVAL 255\nTUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n") +
           std::string("\x00\x80\x00\xFF", 4),
       image_format::pam, 2, 1, {127, 0}},
      {"PAM RGB with alpha, transparent",
       std::string("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n") +
           std::string("\xFF\x00\x00\x00", 4),
       image_format::pam, 1, 1, {255}},
  };
  for (const auto& c : cases) {
    const bytes file = text_file(c.file);
    EXPECT_EQ(format_of_bytes(file), c.format) << c.name;
    const result<std::unique_ptr<source_image>> source = open_pnm(file);
    ASSERT_TRUE(source.ok()) << c.name << ": " << testing::PrintToString(source.failure());
    const source_description& about = (*source)->description();
    EXPECT_EQ(about.format, c.format) << c.name;
    EXPECT_EQ(about.width, c.width) << c.name;
    EXPECT_EQ(about.height, c.height) << c.name;
    EXPECT_FALSE(about.palette) << c.name;
    EXPECT_EQ(decoded_rows(**source), c.values) << c.name;
  }
}

TEST(PnmReader, RefusesWhatNetpbmRefuses) {
  struct refused_case {
    const char* name;
    std::string file;
    error refusal;
    bool at_open;  // refused before any row is decoded
  };
  const auto malformed = [](image_format f, pnm_field field) {
    return error(errc::header_malformed, {static_cast<std::int64_t>(field)}).about(f);
  };
  const image_format pgm = image_format::pgm, pam = image_format::pam;
  const refused_case cases[] = {
      {"no space after the magic", "P5x", malformed(pgm, pnm_field::magic), true},
      {"no width", "P5\n", malformed(pgm, pnm_field::width), true},
      {"height not a number", "P5 3 x 255\n", malformed(pgm, pnm_field::height), true},
      {"maxval 0", "P5 3 1 0\n", malformed(pgm, pnm_field::maxval), true},
      {"maxval 65536", "P5 3 1 65536\n", malformed(pgm, pnm_field::maxval), true},
      {"no byte after the maxval", "P5 1 1 255", malformed(pgm, pnm_field::header_end), true},
      {"width 0", "P5 0 1 255\n", error(errc::image_too_large, {0, 1}).about(pgm), true},
      {"2^31 x 2^31", "P4 2147483648 2147483648\n",
       error(errc::image_too_large, {2147483648, 2147483648}).about(image_format::pbm), true},
      {"raw rows cut short", "P5 2 2 255\nabc", error(errc::data_ends_early).about(pgm), true},
      {"a raw sample above the maxval", "P5 2 1 100\n\x10\x65", error(errc::sample_malformed, {1, 0}).about(pgm),
       false},
      {"a plain sample above the maxval", "P2 2 1 7\n1 8", error(errc::sample_malformed, {1, 0}).about(pgm), false},
      {"a plain sample that is not a number", "P2 2 1 7\n1 -", error(errc::sample_malformed, {1, 0}).about(pgm),
       false},
      {"plain samples cut short", "P2 2 2 7\n1 2 3", error(errc::data_ends_early).about(pgm), false},
      {"fewer bytes than plain samples", "P2 2147483647 1 255\n0 1 2", error(errc::data_ends_early).about(pgm),
       true},
      {"PAM without ENDHDR", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 1\n", malformed(pam, pnm_field::header_end), true},
      {"PAM without a height", "P7\nWIDTH 1\nDEPTH 1\nMAXVAL 1\nTUPLTYPE GRAYSCALE\nENDHDR\n",
       malformed(pam, pnm_field::height), true},
      {"PAM depth against its tuple type", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 3\nMAXVAL 1\nTUPLTYPE GRAYSCALE\nENDHDR\nabc",
       malformed(pam, pnm_field::depth), true},
      {"PAM of another tuple type", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE CMYK\nENDHDR\nabcd",
       error(errc::unsupported_image, {}, 0, "tuple type \"CMYK\"").about(pam), true},
  };
  for (const auto& c : cases) {
    const bytes file = text_file(c.file);  // which the source refers to
    const result<std::unique_ptr<source_image>> source = open_pnm(file);
    if (c.at_open) {
      EXPECT_EQ(source.failure(), c.refusal) << c.name;
      continue;
    }
    ASSERT_TRUE(source.ok()) << c.name;
    result<std::unique_ptr<row_decoder>> rows = (*source)->rows();
    ASSERT_TRUE(rows.ok()) << c.name;
    bytes row(static_cast<std::size_t>((*source)->description().width));
    error failed;
    for (int y = 0; y < (*source)->description().height && failed.ok(); ++y) failed = (*rows)->next(row.data());
    EXPECT_EQ(failed, c.refusal) << c.name;
  }
}

// Each writer's file read back: the same ink, the colours its format can hold, in its smallest layout.
TEST(PnmWriter, WritesTwoColoursInEachFormatsSmallestLayout) {
  bitmap pixels = make_bitmap(9, 2, {0, 1, 0, 0, 0, 0, 0, 0, 1,  //
                                     1, 0, 0, 0, 0, 0, 0, 0, 0});
  pixels.background = 0;
  pixels.foreground = 1;
  const rgba paper{250, 240, 200, 255}, ink{20, 30, 120, 255};
  struct writer_case {
    image_format format;
    rgba paper, ink;
    std::string header;
    std::size_t raster_bytes;
  };
  const writer_case cases[] = {
      {image_format::pbm, white, black, "P4\n9 2\n", 4},
      {image_format::pgm, paper, ink, "P5\n9 2\n255\n", 18},
      {image_format::ppm, paper, ink, "P6\n9 2\n255\n", 54},
      {image_format::pam, white, black,
       "P7\nWIDTH 9\nHEIGHT 2\nDEPTH 1\nMAXVAL 1\nTUPLTYPE BLACKANDWHITE\nENDHDR\n", 18},
      {image_format::pam, paper, ink, "P7\nWIDTH 9\nHEIGHT 2\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n", 54},
      {image_format::pam, {250, 250, 250, 0}, {9, 9, 9, 255},
       "P7\nWIDTH 9\nHEIGHT 2\nDEPTH 2\nMAXVAL 255\nTUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n", 36},
  };
  for (const auto& c : cases) {
    output_traits traits;
    traits.format = c.format;
    traits.paper = c.paper;
    traits.ink = c.ink;
    const bytes file = encode_pnm(pixels, traits);
    const std::string name = c.header.substr(0, 2) + " " + std::to_string(c.raster_bytes);
    ASSERT_EQ(file.size(), c.header.size() + c.raster_bytes) << name;
    EXPECT_EQ(std::string(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(c.header.size())), c.header);
    const result<std::unique_ptr<source_image>> again = open_pnm(file);
    ASSERT_TRUE(again.ok()) << name;
    const bytes values = decoded_rows(**again);
    const std::uint8_t ink_y = c.format == image_format::pgm ? 0 : lightness(c.ink);
    const std::uint8_t paper_y = c.format == image_format::pgm ? 255 : lightness(c.paper);
    for (std::size_t i = 0; i < values.size(); ++i) {
      EXPECT_EQ(values[i], pixels.data()[i] == 1 ? ink_y : paper_y) << name << " pixel " << i;
    }
  }
}

// The reduction of images judged by lightness, and of palette images when a threshold is asked for.
TEST(ReduceImage, JudgesByLightnessAndTheThreshold) {
  // A 6 x 3 grey scan: a dark stroke, a mid grey and a light grey.
  const bytes pgm = text_file(std::string("P5 6 3 255\n") +
                              std::string("\xFF\xFF\xFF\xFF\xFF\xFF"
                                          "\xFF\x10\xFF\x90\xFF\xFF"
                                          "\xFF\xFF\xFF\xFF\xE0\xFF",
                                          18));
  struct threshold_case {
    const char* name;
    threshold ink;
    std::array<std::int64_t, 4> crop;
    bytes pixels;  // at the crop's own size
  };
  const threshold_case cases[] = {
      {"the standard level", {}, {1, 1, 1, 1}, {1}},
      {"a level above the mid grey", {threshold::rule::level, 0x91}, {1, 1, 3, 1}, {1, 0, 1}},
      {"a level above the light grey", {threshold::rule::level, 0xE1}, {1, 1, 4, 2}, {1, 0, 1, 0, 0, 0, 0, 1}},
      {"a level equal to the light grey leaves it out", {threshold::rule::level, 0xE0}, {1, 1, 3, 1}, {1, 0, 1}},
      {"Otsu's level", {threshold::rule::automatic}, {1, 1, 3, 1}, {1, 0, 1}},
  };
  for (const auto& c : cases) {
    recorded_events events;
    target size;
    size.width = static_cast<int>(c.crop[2] - c.crop[0] + 1);
    size.height = static_cast<int>(c.crop[3] - c.crop[1] + 1);
    size.ink = c.ink;
    const result<image> reduced = reduce_image(pgm, size, std::nullopt, events.sink());
    ASSERT_TRUE(reduced.ok()) << c.name << ": " << testing::PrintToString(reduced.failure());
    EXPECT_EQ(events.told.front(), (event{event::kind::decoding, {6, 3}, image_format::pgm})) << c.name;
    EXPECT_EQ(events.told[2], (event{event::kind::clipped, c.crop})) << c.name;
    EXPECT_EQ(bytes(reduced->data().begin(), reduced->data().end()), c.pixels) << c.name;
    EXPECT_EQ(reduced->format(), image_format::pgm);
    EXPECT_EQ(reduced->traits().paper, white);
    EXPECT_EQ(reduced->traits().ink, black);
  }
  const result<image> none = reduce_image(pgm, {1, 1, box_bounds::exact_ratio, {threshold::rule::level, 0x10}}, {}, {});
  EXPECT_EQ(none.failure(), error(errc::no_drawing, {-1, 0x10}).about(image_format::pgm));

  // A palette PCX with an anti-aliased stroke: by the first-pixel rule its first grey is the ink;
  // with a level, every entry darker than it.
  PCX scan = make_pcx(5, 1, {0, 1, 2, 3, 0});
  PCX_palette palette{};
  const std::array<std::uint8_t, 4> greys = {255, 200, 40, 90};
  for (std::size_t i = 0; i < greys.size(); ++i) palette[3 * i] = palette[3 * i + 1] = palette[3 * i + 2] = greys[i];
  ASSERT_TRUE(scan.initPCX(scan.header(), palette).ok());
  std::copy_n(bytes{0, 1, 2, 3, 0}.begin(), 5, scan.data().begin());
  const result<bytes> file = scan.encode();
  ASSERT_TRUE(file.ok());
  const result<image> first_rule = reduce_image(*file, {1, 1}, std::nullopt, {});
  ASSERT_TRUE(first_rule.ok());
  EXPECT_EQ(first_rule->row(0)[0], 1) << "the crop is column 1, index 1";
  EXPECT_EQ(first_rule->foreground, 1);
  EXPECT_TRUE(first_rule->traits().pcx) << "a palette PCX written as PCX keeps its header and palette";
  const result<image> levelled = reduce_image(*file, {2, 1, box_bounds::exact_ratio, {threshold::rule::level, 128}},
                                              image_format::png, {});
  ASSERT_TRUE(levelled.ok());
  EXPECT_EQ(bytes(levelled->data().begin(), levelled->data().end()), bytes({1, 1})) << "the crop is columns 2 to 3";
  EXPECT_FALSE(levelled->traits().pcx);
  EXPECT_EQ(levelled->traits().paper, white);
}

// A palette source written in another format keeps its paper's and ink's colours; a 24-bit PCX is
// judged by lightness and written as two colours.
TEST(ReduceImage, CarriesColoursAndFormatsAcross) {
  const PCX drawing = make_pcx(4, 1, {200, 7, 7, 200});
  const result<bytes> file = drawing.encode();
  ASSERT_TRUE(file.ok());
  const result<image> as_ppm = reduce_image(*file, {2, 1}, image_format::ppm, {});
  ASSERT_TRUE(as_ppm.ok());
  EXPECT_EQ(as_ppm->traits().paper, (rgba{200, 55, 200 ^ 0x5A, 255}));
  EXPECT_EQ(as_ppm->traits().ink, (rgba{7, 248, 7 ^ 0x5A, 255}));
  EXPECT_EQ(bytes(as_ppm->data().begin(), as_ppm->data().end()), bytes({1, 1}));

  // 24-bit: 3 x 1, planes red, green, blue; the middle pixel dark blue.
  PCX_header h = make_header(3, 1);
  h.nplanes = 3;
  const bytes true_colour = make_file(h, {0xC1, 255, 0xC1, 20, 0xC1, 255, 0xC1, 255, 0xC1, 30, 0xC1, 255,
                                          0xC1, 255, 0xC1, 120, 0xC1, 255},
                                      false);
  recorded_events events;
  const result<image> reduced = reduce_image(true_colour, {1, 1}, std::nullopt, events.sink());
  ASSERT_TRUE(reduced.ok()) << testing::PrintToString(reduced.failure());
  EXPECT_EQ(events.told[2], (event{event::kind::clipped, {1, 0, 1, 0}}));
  EXPECT_FALSE(reduced->traits().pcx) << "written as an 8-bit two-colour PCX";
  const result<bytes> written = reduced->encode();
  ASSERT_TRUE(written.ok());
  PCX again;
  ASSERT_TRUE(again.decode(*written).ok());
  EXPECT_EQ(again.layout().index_bits(), 8);
  EXPECT_EQ(again.row(0)[0], 1);
  EXPECT_EQ(bytes(again.palette().begin(), again.palette().begin() + 6), bytes({255, 255, 255, 0, 0, 0}));
  PCX refused;
  EXPECT_EQ(refused.decode(true_colour), error(errc::true_colour).about(image_format::pcx))
      << "the raster API holds indices only";
}

// A source made up in memory: pixel (x, y) is dark where pattern says, rows failing from `fails_at`.
class synthetic_image final : public source_image {
 public:
  using pattern = bool (*)(int x, int y);
  synthetic_image(int width, int height, bool costly, pattern dark, int fails_at = -1)
      : dark_(dark), fails_at_(fails_at) {
    description_.format = image_format::png;
    description_.width = width;
    description_.height = height;
    // The one difference between the two sources compared below; it tells the reduction whether
    // the first pass is worth recording.
    description_.costly = costly;
  }
  result<std::unique_ptr<row_decoder>> rows() const override {
    // Counts each start of a decode, so a test can tell a replay of kept runs from a second
    // decode.
    ++decodes;
    return std::unique_ptr<row_decoder>(std::make_unique<rows_of>(*this));
  }
  // Mutable because rows() is const. The count is never reset, so a test that wants a fresh count
  // needs a fresh source.
  mutable int decodes = 0;

 private:
  struct rows_of final : row_decoder {
    explicit rows_of(const synthetic_image& image) : image_(image) {}
    error next(std::uint8_t* values) override {
      // Checked before the row is written, so rows 0 to fails_at - 1 are given whole. The default
      // of -1 never matches, since y_ starts at 0 and grows. y_ does not advance on failure, so
      // another call fails the same way.
      if (y_ == image_.fails_at_) return error(errc::decoder_failed, {}, 0, "made up").about(image_format::png);
      for (int x = 0; x < image_.description().width; ++x) values[x] = image_.dark_(x, y_) ? 0 : 255;
      ++y_;
      return {};
    }
    // A reference, so the source must outlive the decoders it hands out.
    const synthetic_image& image_;
    int y_ = 0;
  };
  pattern dark_;
  int fails_at_;
};

// A costly source's second pass replays the first's runs, or decodes again when they would pass their
// bound (a 4608 x 4608 checkerboard has 10 million ink runs, 4 bytes each); either way the result is that of a source
// decoded twice.
TEST(ReduceImage, KeptRunsAndASecondDecodeAgree) {
  const synthetic_image::pattern strokes = [](int x, int y) { return x == 7 || y == 2 * x || (x > 30 && y == 5); };
  const synthetic_image::pattern checkers = [](int x, int y) { return (x + y) % 2 == 0 && x > 0; };
  struct agree_case {
    const char* name;
    int side;
    synthetic_image::pattern dark;
    int costly_decodes;
  };
  const agree_case cases[] = {{"strokes, kept", 64, strokes, 1}, {"checkers, decoded again", 4608, checkers, 2}};
  for (const auto& c : cases) {
    const synthetic_image cheap(c.side, c.side, false, c.dark), costly(c.side, c.side, true, c.dark);
    const target size{c.side / 8, derive_side, box_bounds::exact_ratio};
    const result<image> want = reduce_source(cheap, size, std::nullopt, {});
    const result<image> have = reduce_source(costly, size, std::nullopt, {});
    ASSERT_TRUE(want.ok() && have.ok()) << c.name;
    EXPECT_EQ(cheap.decodes, 2) << c.name;
    EXPECT_EQ(costly.decodes, c.costly_decodes) << c.name;
    EXPECT_TRUE(std::equal(want->data().begin(), want->data().end(), have->data().begin(), have->data().end()))
        << c.name;
  }
  // A decoder's own error stops the run, said of its format.
  const synthetic_image failing(16, 16, true, strokes, 9);
  EXPECT_EQ(reduce_source(failing, {2, 2}, std::nullopt, {}).failure(),
            error(errc::decoder_failed, {}, 0, "made up").about(image_format::png));
}

// The source's resolution, scaled by the reduction along each axis, is written where the format
// has a field for it: a 1200 x 600 dpi PCX reduced to a quarter and a half becomes 300 x 300 dpi.
TEST(ReduceImage, ResolutionTravelsScaled) {
  PCX_header h = make_header(10, 2);
  h.hdpi = 1200;
  h.vdpi = 600;
  PCX drawing;
  ASSERT_TRUE(drawing.initPCX(h, make_palette()).ok());
  drawing.row(0)[1] = drawing.row(1)[8] = 9;  // the crop is 8 x 2
  const result<bytes> file = drawing.encode();
  ASSERT_TRUE(file.ok());
  const resolution expected{resolution::unit::inch, 300, 300};
  bytes png;
  for (const image_format format : {image_format::png, image_format::tiff}) {
    const result<image> reduced = reduce_image(*file, {2, 1}, format, {});
    ASSERT_TRUE(reduced.ok()) << format_name(format);
    EXPECT_EQ(reduced->traits().density, expected) << format_name(format);
    const result<bytes> written = reduced->encode();
    ASSERT_TRUE(written.ok()) << format_name(format);
    if (format == image_format::png) png = *written;
    const result<std::unique_ptr<source_image>> again =
        format == image_format::png ? open_png(*written) : open_tiff(*written);
    ASSERT_TRUE(again.ok()) << format_name(format);
    const resolution read = (*again)->description().density;
    // PNG holds pixels per metre, whole: 300 dpi is 11811.02, written 11811.
    const double per_inch = read.per == resolution::unit::metre ? 0.0254 : 1.0;
    EXPECT_NEAR(read.x * per_inch, 300, 0.01) << format_name(format);
    EXPECT_NEAR(read.y * per_inch, 300, 0.01) << format_name(format);
  }
  // From another format into PCX's whole dots per inch; a palette PCX written as PCX keeps its
  // header, resolution and all.
  // The PNG keeps the palette's colours: paper (0, 255, 90) of lightness 160, ink (9, 246, 83) of 157.
  const result<image> into_pcx =
      reduce_image(png, {2, 1, box_bounds::exact_ratio, {threshold::rule::level, 159}}, image_format::pcx, {});
  ASSERT_TRUE(into_pcx.ok()) << testing::PrintToString(into_pcx.failure());
  const result<bytes> written = into_pcx->encode();
  ASSERT_TRUE(written.ok());
  PCX again;
  ASSERT_TRUE(again.decode(*written).ok());
  EXPECT_EQ(again.header().hdpi, 300);
  EXPECT_EQ(again.header().vdpi, 300);
  const result<image> kept = reduce_image(*file, {2, 1}, std::nullopt, {});
  ASSERT_TRUE(kept.ok() && kept->traits().pcx);
  EXPECT_EQ(kept->traits().pcx->header().hdpi, 1200);
}

TEST(Formats, ComeFromTheFirstBytesAndTheNames) {
  EXPECT_EQ(format_of_bytes(text_file("\x89PNG\r\n\x1A\n")), image_format::png);
  EXPECT_EQ(format_of_bytes(text_file(std::string("II*\0", 4))), image_format::tiff);
  EXPECT_EQ(format_of_bytes(text_file(std::string("MM\0*", 4))), image_format::tiff);
  EXPECT_EQ(format_of_bytes(text_file("P7\n")), image_format::pam);
  EXPECT_EQ(format_of_bytes(text_file("P8\n")), std::nullopt);
  EXPECT_EQ(format_of_bytes(text_file("\x0A")), image_format::pcx);
  EXPECT_EQ(format_of_name("scan.TIF"), image_format::tiff);
  EXPECT_EQ(format_of_name("dir.png/out"), std::nullopt);
  EXPECT_EQ(format_of_name("out.Pnm"), image_format::pnm);
  EXPECT_EQ(format_of_name(".png"), std::nullopt);  // a hidden file's name, as a batch names it too
  EXPECT_EQ(format_of_name("dir/a.b.png"), image_format::png);
  EXPECT_EQ(format_of_name("out.jpg"), std::nullopt);
  EXPECT_EQ(format_extension(image_format::tiff), ".tif");
  const result<image> unknown = reduce_image(text_file("GIF89a"), {1, 1}, std::nullopt, {});
  EXPECT_EQ(unknown.failure(), error(errc::unknown_format, {'G'}));
}

// The format libraries are loaded when a file of their format is first read or written. One that
// can't be loaded, or lacks a function the reader calls, is said in the loader's words, naming what
// is missing.
TEST(FormatLibraries, SayWhatCannotBeLoaded) {
  EXPECT_NE(libtiff(), nullptr);
  EXPECT_NE(libspng(), nullptr);
  const struct {
    std::string failure;
    const char* named;
  } cases[] = {
      {libtiff_loader().load_from("libquarvel-absent.so.0").failure, "libquarvel-absent.so.0"},
      {libspng_loader().load_from("libquarvel-absent.so.0").failure, "libquarvel-absent.so.0"},
      {libtiff_loader().load_from("libc.so.6").failure, "TIFFClientOpenExt"},  // a library, but not the one
      {libspng_loader().load_from("libc.so.6").failure, "spng_ctx_free"},
  };
  for (const auto& c : cases) EXPECT_NE(c.failure.find(c.named), std::string::npos) << c.named << ": " << c.failure;
}

}  // namespace
