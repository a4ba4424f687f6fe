// Small images, PCX files and scratch directories for the unit tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "quarvel/quarvel.h"
#include "quarvel/raster.h"
#include "transcript.h"

namespace quarvel {
// How a failed check shows an error (its code and sentence) or an event (its kind and numbers).
void PrintTo(const error& e, std::ostream* out);
void PrintTo(const event& e, std::ostream* out);
}  // namespace quarvel

using namespace quarvel;

using bytes = std::vector<std::uint8_t>;

// A bitmap of the given pixels, row-major.
bitmap make_bitmap(int width, int height, const bytes& pixels);

// An 8-bit PCX image of the given pixels, row-major, with make_header's header and make_palette's
// palette.
PCX make_pcx(int width, int height, const bytes& pixels);

// A PCX image as a reduction's result, to be written as PCX with its header and palette.
inline image as_image(const PCX& pcx) { return image(pcx, output_traits{image_format::pcx, pcx.kept()}); }

// An 8-bit PCX header of the given size, with BytesPerLine = width unless given.
PCX_header make_header(int width, int height, int bytes_per_line = -1);

// A palette whose entry i is (i, 255 - i, i ^ 0x5A), so a moved or lost byte shows.
PCX_palette make_palette();

// Header, pixel stream and palette of a PCX file, the marker (0x0C) between them when asked.
bytes make_file(const PCX_header& header, const bytes& stream, bool with_marker = true);

// The dialogue's transcript of a run, progress and errors in one stream, kept.
struct recorded_transcript {
  std::ostringstream lines;
  transcript said{lines, lines, words::voice::dialogue};
  std::string text() const { return lines.str(); }
};

// The events a run told, in order.
struct recorded_events {
  std::vector<event> told;
  progress sink() {
    return [this](const event& e) { told.push_back(e); };
  }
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
