// PCX images: the file's layout, and a bitmap with the header and palette a file carries, which the
// writer turns into a file.
//
// The file, as read and written here:
//
//   offset 0      128-byte header (little-endian fields, below)
//   offset 128    the pixels, row after row; each row holds NPlanes scan lines of BytesPerLine
//                 bytes, run-length coded (Encoding 1) or stored as they are (Encoding 0, read only)
//   end - 769     0x0C, the marker of the 256-colour palette (written always, optional when read)
//   end - 768     the 256-colour palette: red, green, blue for each index (8-bit layout only)
//
// Header fields, by offset:
//    0 Manufacturer (10)   1 Version   2 Encoding   3 BitsPerPixel
//    4 Xmin  6 Ymin  8 Xmax  10 Ymax   (inclusive coordinates: width = Xmax - Xmin + 1)
//   12 HDpi 14 VDpi  16 Colormap[48] (the palette of layouts of 16 colours or fewer)
//   64 Reserved  65 NPlanes  66 BytesPerLine  68 PaletteInfo  70 HscreenSize  72 VscreenSize
//   74 Filler[54]
// Xmax, Ymax and BytesPerLine are rewritten for each image; every other byte but Encoding is carried
// from the source file to the output unchanged, Xmin and Ymin too unless the new Xmax or Ymax would
// not fit in 16 bits, when they become 0. A header whose Xmin lies beyond its Xmax, which other
// readers refuse, is read as Xmax + 1 wide, as it always has been here (Ymin and Ymax likewise).
//
// Layouts, BitsPerPixel x NPlanes: 8 x 1 (one byte per pixel), 1, 2 or 4 x 1 (pixels packed into
// bytes, leftmost in the high bits), and 1 x 2, 3 or 4 (bit p of an index in plane p). Each pixel is
// decoded to its palette index, one byte per pixel.
//
// Run-length coding: a byte below 0xC0 is itself; a byte 0xC0 + n (n = 0..63) is followed by a value
// byte and stands for n copies of it. Runs may cross scan lines when read, never when written.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "quarvel/bitmap.h"
#include "quarvel/error.h"

namespace quarvel {

inline constexpr std::size_t pcx_header_size = 128;
inline constexpr std::size_t pcx_palette_size = 768;
inline constexpr std::uint8_t pcx_manufacturer = 10;
inline constexpr std::uint8_t pcx_uncompressed = 0;
inline constexpr std::uint8_t pcx_run_length = 1;
inline constexpr std::uint8_t pcx_run_flag = 0xC0;      // the two high bits that mark a count byte
inline constexpr int pcx_longest_written_run = 62;      // runs we write; readers differ on 63
inline constexpr int pcx_largest_read_count = 63;       // the six low bits of a count byte
inline constexpr std::uint8_t pcx_palette_marker = 0x0C;

// How a layout stores its pixels.
struct pcx_layout {
  int bits_per_pixel;
  int planes;

  int index_bits() const { return bits_per_pixel * planes; }
  // 8-bit samples of red, green and blue, each in a plane: read, never written, and without indices.
  bool true_colour() const { return bits_per_pixel == 8 && planes == 3; }
  // Only the 8-bit layout has the 768-byte palette at the end; the others use the header's Colormap.
  bool has_palette_block() const { return index_bits() == 8; }
  // Bytes one plane's scan line needs for `width` pixels.
  std::int64_t line_bytes(int width) const {
    return (std::int64_t{width} * bits_per_pixel + 7) / 8;
  }
  // BytesPerLine as written: the width for 8 bits, as it has always been; the bytes a scan line
  // needs rounded up to an even number for the others, as the format asks.
  std::int64_t written_bytes_per_line(int width) const {
    return bits_per_pixel == 8 ? width : (line_bytes(width) + 1) / 2 * 2;
  }
  // line_too_wide when a scan line `width` pixels wide can't be described in the 16-bit field.
  error check_width(int width) const;
};

struct PCX_header {
  std::uint8_t manufacturer = 0;
  std::uint8_t version = 0;
  std::uint8_t encoding = 0;
  std::uint8_t bits_per_pixel = 0;
  std::uint16_t xmin = 0;
  std::uint16_t ymin = 0;
  std::uint16_t xmax = 0;
  std::uint16_t ymax = 0;
  std::uint16_t hdpi = 0;
  std::uint16_t vdpi = 0;
  std::array<std::uint8_t, 48> colormap{};
  std::uint8_t reserved = 0;
  std::uint8_t nplanes = 0;
  std::uint16_t bytes_per_line = 0;
  std::uint16_t palette_info = 0;
  std::uint16_t hscreen_size = 0;
  std::uint16_t vscreen_size = 0;
  std::array<std::uint8_t, 54> filler{};

  using bytes = std::array<std::uint8_t, pcx_header_size>;
  static PCX_header parse(const bytes& raw);
  bytes serialize() const;

  // The header of a new run-length coded image in the given layout.
  static PCX_header for_image(int width, int height, pcx_layout layout = {8, 1});

  // Sets Xmax, Ymax and BytesPerLine for an image of that size in this header's layout, keeping
  // Xmin and Ymin where the far edge still fits in 16 bits and making them 0 where it does not.
  void set_size(int width, int height);

  // The size the header gives, as other readers take it; a header they refuse, its Xmin beyond its
  // Xmax, keeps the Xmax + 1 it has always been read as here, so that such files still read.
  int width() const { return extent(xmin, xmax); }
  int height() const { return extent(ymin, ymax); }
  // The layout, when it is one of those read and written here; else true_colour for 8 bits in 3
  // planes, unknown_layout (BitsPerPixel, NPlanes) for any other.
  result<pcx_layout> layout() const;

 private:
  // The pixels from `min` to `max`, both included; `max` + 1 when `min` lies beyond `max`.
  static int extent(std::uint16_t min, std::uint16_t max) { return (min <= max ? max - min : max) + 1; }
};

using PCX_palette = std::array<std::uint8_t, pcx_palette_size>;

// What a PCX output keeps of its source besides the pixels: the header (every field but
// the size fields and Encoding, which the writer sets), always in a layout read and written here, and
// the 256-colour palette (used by the 8-bit layout; the others keep their colours in the header).
class pcx_kept {
 public:
  // An 8-bit image's, the palette all zeros.
  pcx_kept() = default;
  // unknown_layout (or true_colour) for a layout not written here.
  static result<pcx_kept> of(const PCX_header& header, const PCX_palette& palette);

  const PCX_header& header() const { return header_; }
  pcx_layout layout() const { return layout_; }
  const PCX_palette& palette() const { return palette_; }

 private:
  pcx_kept(const PCX_header& header, pcx_layout layout, const PCX_palette& palette)
      : header_(header), layout_(layout), palette_(palette) {}

  PCX_header header_ = PCX_header::for_image(1, 1);
  pcx_layout layout_{8, 1};
  PCX_palette palette_{};
};

// The writer: `image` as a whole PCX file in the kept layout, run-length coded, each plane's scan
// line coded on its own (no run crosses one, runs of at most 62), padding bits zero, and in the
// 8-bit layout the marker and the palette at the end. The kept header is written with the image's
// size (set_size) and Encoding 1. Refused with no_pixels for an image without pixels and
// line_too_wide when its scan lines can't be described in BytesPerLine.
result<std::vector<std::uint8_t>> encode_pcx(const bitmap& image, const pcx_kept& kept);

// A bitmap with what its file carries.
class PCX : public bitmap {
 public:
  // Empty: 0 x 0, in the 8-bit layout, the palette all zeros.
  PCX() = default;
  PCX(bitmap raster, pcx_kept kept) : bitmap(std::move(raster)), kept_(std::move(kept)) {}

  // Takes the header and the palette and makes the raster the header's size, every pixel `fill`.
  // Returns unknown_layout (or true_colour) for a layout not written here, or target_no_memory when
  // the raster can't be obtained; the image is then left as it was.
  [[nodiscard]] error initPCX(const PCX_header& h, const PCX_palette& pal, std::uint8_t fill = 0);

  // Releases the raster; the header and palette become those of an empty image.
  void killPCX();

  // Decodes a whole PCX file (every layout read here) into the raster, its header and palette
  // kept. Refused as the reader judges the file (plan_decoding's codes), with data_ends_early
  // when the pixel data ends first, or target_no_memory; the image is then left as it was.
  [[nodiscard]] error decode(std::span<const std::uint8_t> file);

  // Reads the file at `path`, decodes it and detects its colours: refused as reduce_file refuses a
  // source, as decode refuses its bytes, or with colours_undetermined or no_drawing (the paper).
  [[nodiscard]] error decode_from_file(const std::string& path);

  // encode_pcx of the image with what it keeps.
  result<std::vector<std::uint8_t>> encode() const { return encode_pcx(*this, kept_); }

  // Writes the file at `path`; a regular file is written through a temporary beside it, flushed to
  // the disk and renamed into place once complete, so a failed write leaves whatever was at `path`
  // untouched (reduce_file's outputs, error codes and all).
  [[nodiscard]] error encode_to_file(const std::string& path) const;

  const pcx_kept& kept() const { return kept_; }
  const PCX_header& header() const { return kept_.header(); }
  pcx_layout layout() const { return kept_.layout(); }
  const PCX_palette& palette() const { return kept_.palette(); }

 private:
  pcx_kept kept_;
};

}  // namespace quarvel
