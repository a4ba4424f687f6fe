// The outputs and lines of a bank of generated drawings, reduced to many sizes, held as digests: any
// change to what the program writes or says for them shows here. Run with QUARVEL_PRINT_DIGESTS=1 to
// print the table after a deliberate change.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iostream>

#include "drawing.h"
#include "test_images.h"

namespace {

struct variant {
  const char* name;
  pcx_layout layout;
  std::uint8_t paper, ink, third;
  int padding;  // bytes of padding after each 8-bit row
};

constexpr variant variants[] = {
    {"8-bit", {8, 1}, 200, 7, 7, 0},
    {"8-bit, third colour", {8, 1}, 0, 255, 9, 0},
    {"8-bit, padded", {8, 1}, 15, 192, 15, 3},
    {"1-bit", {1, 1}, 1, 0, 0, 0},
    {"4 planes, third colour", {1, 4}, 15, 3, 9, 0},
};

struct size {
  int width, height;
};
constexpr size sizes[] = {{64, 48}, {97, 61}, {130, 99}, {301, 157}, {640, 480}};

// The drawing as a PCX file. A third colour lies left of the frame (cut away) and in a row below
// it (kept); padding is written as extra columns the header does not count.
bytes drawing_file(const variant& v, size s) {
  bitmap drawn;
  EXPECT_TRUE(drawn.init(s.width, s.height, v.paper));
  draw_line_drawing(drawn, v.ink);
  if (v.third != v.ink && v.third != v.paper) {
    for (int x = 0; x < s.width; x += 3) drawn.row(s.height - 2)[x] = v.third;
    drawn.row(s.height / 2)[1] = v.third;
  }
  PCX image;
  const int stored_width = s.width + v.padding;
  EXPECT_TRUE(image.initPCX(PCX_header::for_image(stored_width, s.height, v.layout),
                            v.layout.has_palette_block() ? make_palette() : PCX_palette{}).ok());
  for (int y = 0; y < s.height; ++y) std::copy_n(drawn.row(y), s.width, image.row(y));
  bytes file = *image.encode();
  if (v.padding > 0) {
    PCX_header::bytes raw;
    std::copy_n(file.begin(), raw.size(), raw.begin());
    PCX_header h = PCX_header::parse(raw);
    h.xmax = static_cast<std::uint16_t>(s.width - 1);
    const auto patched = h.serialize();
    std::copy(patched.begin(), patched.end(), file.begin());
  }
  return file;
}

// FNV-1a, 64 bits.
std::uint64_t digest(std::uint64_t hash, std::string_view text) {
  for (const char c : text) hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
  return hash;
}

// Reduces the drawing to a spread of sizes, derived and explicit, with the dialogue's boxes, and
// digests each run's lines and output bytes.
// The files are named relative to the scratch directory, the current one, so the lines that name
// them are the same on every run.
std::uint64_t bank_digest(const variant& v, size s) {
  const bytes file = drawing_file(v, s);
  const std::string source = "in.pcx", output = "out.pcx";
  write_file(source, file);
  std::vector<std::pair<int, int>> targets;
  for (const int w : {1, 2, 3, 7, 50, 100, 299, 589, 640}) targets.emplace_back(w, derive_side);
  for (const int h : {1, 5, 33, 416}) targets.emplace_back(derive_side, h);
  for (const auto& [w, h] : {std::pair{1, 1}, {10, 3}, {63, 17}, {200, 300}}) targets.emplace_back(w, h);

  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (const auto& [w, h] : targets) {
    std::filesystem::remove(output);
    recorded_transcript log;
    const bool written = reduce_and_tell({source, output, {w, h, box_bounds::float_ratio}}, {}, log.said).has_value();
    hash = digest(hash, log.text());
    if (written) {
      const bytes out = file_contents(output);
      hash = digest(hash, std::string_view(reinterpret_cast<const char*>(out.data()), out.size()));
    }
  }
  return hash;
}

struct expected_digest {
  const char* variant;
  int width, height;
  std::uint64_t digest;
};

#include "bank_digests.inc"

TEST(Bank, OutputsAndLinesAreUnchanged) {
  scratch_dir dir;
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  const bool print = std::getenv("QUARVEL_PRINT_DIGESTS") != nullptr;
  std::size_t row = 0;
  for (const variant& v : variants) {
    for (const size s : sizes) {
      const std::uint64_t have = bank_digest(v, s);
      if (print) {
        std::cout << "    {\"" << v.name << "\", " << s.width << ", " << s.height << ", 0x" << std::hex
                  << have << std::dec << "ULL},\n";
        continue;
      }
      ASSERT_LT(row, std::size(bank_digests));
      const expected_digest& want = bank_digests[row++];
      EXPECT_EQ(std::string(want.variant) + " " + std::to_string(want.width) + "x" + std::to_string(want.height),
                std::string(v.name) + " " + std::to_string(s.width) + "x" + std::to_string(s.height));
      EXPECT_EQ(have, want.digest) << v.name << " " << s.width << "x" << s.height;
    }
  }
  std::filesystem::current_path(previous);
}

}  // namespace
