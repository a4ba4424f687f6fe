// Small images, PCX files and scratch directories for the unit tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "bitmap.h"
#include "pcx.h"
#include "report.h"

using bytes = std::vector<std::uint8_t>;

// A bitmap of the given pixels, row-major.
bitmap make_bitmap(int width, int height, const bytes& pixels);

// An 8-bit PCX header of the given size, with BytesPerLine = width unless given.
PCX_header make_header(int width, int height, int bytes_per_line = -1);

// A palette whose entry i is (i, 255 - i, i ^ 0x5A), so a moved or lost byte shows.
PCX_palette make_palette();

// Header, pixel stream and palette of a PCX file, the marker (0x0C) between them when asked.
bytes make_file(const PCX_header& header, const bytes& stream, bool with_marker = true);

// A reporter that keeps what it is told, progress and errors in one transcript.
struct recording_reporter {
  std::ostringstream lines;
  reporter report{lines, lines};
  std::string text() const { return lines.str(); }
};

// A fresh directory for the running test, removed with everything in it at the end.
class scratch_dir {
 public:
  scratch_dir();
  ~scratch_dir();
  scratch_dir(const scratch_dir&) = delete;
  scratch_dir& operator=(const scratch_dir&) = delete;

  std::string path(const std::string& name) const { return (path_ / name).string(); }
  const std::filesystem::path& path() const { return path_; }
  std::size_t entries() const;

 private:
  std::filesystem::path path_;
};

bytes file_contents(const std::string& path);
void write_file(const std::string& path, const bytes& contents);
