#include "test_images.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>

namespace quarvel {

void PrintTo(const error& e, std::ostream* out) {
  *out << "errc " << static_cast<int>(e.code()) << ": " << to_string(e);
}

void PrintTo(const event& e, std::ostream* out) {
  *out << "event " << static_cast<int>(e.what) << " {" << e.numbers[0] << ", " << e.numbers[1] << ", "
       << e.numbers[2] << ", " << e.numbers[3] << "}";
}

}  // namespace quarvel

bitmap make_bitmap(int width, int height, const bytes& pixels) {
  bitmap b;
  EXPECT_TRUE(b.init(width, height));
  EXPECT_EQ(pixels.size(), b.data().size());
  // A wrong number of pixels is already recorded as a failure; the smaller size is copied so that
  // neither buffer is overrun.
  std::copy_n(pixels.begin(), std::min(pixels.size(), b.data().size()), b.data().begin());
  return b;
}

PCX make_pcx(int width, int height, const bytes& pixels) {
  PCX image;
  EXPECT_TRUE(image.initPCX(make_header(width, height), make_palette()).ok());
  EXPECT_EQ(pixels.size(), image.data().size());
  std::copy_n(pixels.begin(), std::min(pixels.size(), image.data().size()), image.data().begin());
  return image;
}

PCX_header make_header(int width, int height, int bytes_per_line) {
  PCX_header h = PCX_header::for_image(width, height);
  if (bytes_per_line >= 0) h.bytes_per_line = static_cast<std::uint16_t>(bytes_per_line);
  return h;
}

scratch_dir::scratch_dir() {
  // There is test info only while a test runs, so a scratch_dir cannot be a global. The process id
  // keeps test processes running side by side apart.
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  path_ = std::filesystem::temp_directory_path() /
          ("quarvel-" + std::to_string(::getpid()) + "-" + test->test_suite_name() + "-" + test->name());
  std::filesystem::create_directories(path_);
}

scratch_dir::~scratch_dir() {
  std::error_code ignored;
  // The overload with an error code reports a failed removal there instead of throwing from a
  // destructor.
  std::filesystem::remove_all(path_, ignored);
}

std::size_t scratch_dir::entries() const {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(path_), {}));
}

void write_file(const std::string& path, const bytes& contents) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(contents.data()), static_cast<std::streamsize>(contents.size()));
}

bytes file_contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return bytes(std::istreambuf_iterator<char>(in), {});
}

PCX_palette make_palette() {
  PCX_palette p;
  for (std::size_t i = 0; i < 256; ++i) {
    p[3 * i] = static_cast<std::uint8_t>(i);
    p[3 * i + 1] = static_cast<std::uint8_t>(255 - i);
    p[3 * i + 2] = static_cast<std::uint8_t>(i ^ 0x5A);
  }
  return p;
}

bytes make_file(const PCX_header& header, const bytes& stream, bool with_marker) {
  const auto raw = header.serialize();
  const PCX_palette palette = make_palette();
  bytes file(raw.size() + stream.size() + (with_marker ? 1 : 0) + palette.size());
  auto at = std::copy(raw.begin(), raw.end(), file.begin());
  at = std::copy(stream.begin(), stream.end(), at);
  if (with_marker) *at++ = pcx_palette_marker;
  std::copy(palette.begin(), palette.end(), at);
  return file;
}
