// PCX images: a bitmap with the file's header and palette, and the codec that reads and writes them.
//
// The file, as read and written here:
//
//   offset 0      128-byte header (little-endian fields, below)
//   offset 128    run-length coded pixels, row after row
//   end - 769     0x0C, the marker of the 256-colour palette (written always, optional when read)
//   end - 768     the palette: 256 entries of red, green, blue
//
// Header fields, by offset:
//    0 Manufacturer   1 Version   2 Encoding   3 BitsPerPixel
//    4 Xmin  6 Ymin  8 Xmax  10 Ymax   (inclusive coordinates: width = Xmax + 1)
//   12 HDpi 14 VDpi  16 Colormap[48]   64 Reserved  65 NPlanes
//   66 BytesPerLine  68 PaletteInfo  70 HscreenSize  72 VscreenSize  74 Filler[54]
// Only Xmax, Ymax and BytesPerLine are interpreted; every other byte is carried from the source file
// to the output unchanged.
//
// Run-length coding: a byte below 0xC0 is one pixel of that value; a byte 0xC0 + n (n = 0..63) is
// followed by a value byte and stands for n pixels of that value.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "bitmap.h"
#include "report.h"

inline constexpr std::size_t pcx_header_size = 128;
inline constexpr std::size_t pcx_palette_size = 768;
inline constexpr std::uint8_t pcx_run_flag = 0xC0;      // the two high bits that mark a count byte
inline constexpr int pcx_longest_written_run = 62;      // runs we write; readers differ on 63
inline constexpr int pcx_largest_read_count = 63;       // the six low bits of a count byte
inline constexpr std::uint8_t pcx_palette_marker = 0x0C;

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

  // The header of a new run-length coded image of one byte per pixel, with a 256-colour palette.
  static PCX_header for_256_colors(int width, int height);

  int width() const { return xmax + 1; }
  int height() const { return ymax + 1; }
};

using PCX_palette = std::array<std::uint8_t, pcx_palette_size>;

class PCX : public bitmap {
 public:
  PCX() = default;

  // Takes the header and palette and makes the raster the header's size, all zeros. Returns false
  // when the raster can't be obtained; the header and palette are held all the same.
  [[nodiscard]] bool initPCX(const PCX_header& h, const PCX_palette& pal);

  // Releases the header, the palette and the raster.
  void killPCX();

  // Fills the image from the bytes of a whole PCX file; `name` names it in messages. Prints the size
  // line, or one line saying why the file was refused: shorter than a header and a palette, more
  // pixels than its data could hold (judged before any raster is obtained), a raster that can't be
  // obtained, or pixel data that ends before the raster is full (the data ends where the palette
  // begins). Rows padded to a BytesPerLine larger than the width lose their padding; runs may cross
  // row ends. On failure the image is left empty.
  [[nodiscard]] bool decode(std::span<const std::uint8_t> file, const std::string& name,
                            reporter& report);

  // Reads the file at `path`, decodes it and detects its colours. Returns false, after one line, when
  // the file can't be read or decoded, its colours can't be determined, or it holds no ink.
  [[nodiscard]] bool decode_from_file(const std::string& path, reporter& report);

  // Refreshes the header's Xmax, Ymax and BytesPerLine from the raster and returns the whole file:
  // each row coded on its own (no run crosses a row end, runs of at most 62), then the marker and the
  // palette. Needs a header and a palette.
  std::vector<std::uint8_t> encode();

  // Writes the file at `path` through a temporary file beside it, renamed into place once complete,
  // so a failed write leaves whatever was at `path` untouched. Prints the encoding line and
  // "PCX file saved." on success, one line naming the file on failure.
  [[nodiscard]] bool encode_to_file(const std::string& path, reporter& report);

  std::optional<PCX_header> header;
  std::optional<PCX_palette> palette;
};
