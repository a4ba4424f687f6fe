// PCX images: a bitmap with the file's header and palette, and the codec that reads and writes them.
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
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "bitmap.h"
#include "files.h"
#include "report.h"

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

  // BytesPerLine for an image `width` wide in this header's layout (the width when the layout is not
  // one read here), before it is cut to the 16 bits of the field.
  std::int64_t written_bytes_per_line(int width) const;

  // The size the header gives, as other readers take it; a header they refuse, its Xmin beyond its
  // Xmax, keeps the Xmax + 1 it has always been read as here, so that such files still read.
  int width() const { return extent(xmin, xmax); }
  int height() const { return extent(ymin, ymax); }
  // The layout, when it is one of those read and written here.
  std::optional<pcx_layout> layout() const;

 private:
  // The pixels from `min` to `max`, both included; `max` + 1 when `min` lies beyond `max`.
  static int extent(std::uint16_t min, std::uint16_t max) { return (min <= max ? max - min : max) + 1; }
};

using PCX_palette = std::array<std::uint8_t, pcx_palette_size>;

class PCX : public bitmap {
 public:
  PCX() = default;

  // Takes the header and the palette (none for layouts whose colours are in the header) and makes
  // the raster the header's size, all zeros. Returns false when the raster can't be obtained; the
  // header and palette are held all the same.
  [[nodiscard]] bool initPCX(const PCX_header& h, const std::optional<PCX_palette>& pal);

  // Releases the header, the palette and the raster.
  void killPCX();

  // Fills the image from the bytes of a whole PCX file; `name` names it in messages. Prints the size
  // line, or one line saying why the file was refused, always before any raster is obtained when
  // the header alone tells: not a PCX image, an encoding or layout not read here (24-bit colour
  // among them), too short for its header or palette, BytesPerLine too small for the width, more
  // pixels than its data could hold; then a raster that can't be obtained, or pixel data that ends
  // before the raster is full (the data ends where the palette begins). In the 8-bit layout a
  // BytesPerLine larger than the width is padding, dropped, and a smaller one (or 0) is read as
  // unpadded rows. On failure the image is left empty.
  [[nodiscard]] bool decode(std::span<const std::uint8_t> file, const std::string& name,
                            reporter& report);

  // Reads the file at `path`, decodes it and detects its colours (read_pcx_file, decode, get_colors
  // and accept_colors). Returns false, after one line, when
  // the file can't be read or decoded, its colours can't be determined, or it holds no ink.
  [[nodiscard]] bool decode_from_file(const std::string& path, reporter& report);

  // Returns the whole file in the header's layout, run-length coded, each plane's scan line coded on
  // its own (no run crosses one, runs of at most 62), padding bits zero, and in the 8-bit layout the
  // marker and the palette at the end. Refreshes the header's Encoding, Xmax, Ymax and BytesPerLine
  // on the way. Needs a header whose layout is read here, and a palette for the 8-bit layout.
  std::vector<std::uint8_t> encode();

  // Writes the file at `path` through a temporary file beside it, renamed into place once complete
  // (file_replacement), so a failed write leaves whatever was at `path` untouched. Prints the
  // encoding line and "PCX file saved." on success, one line naming the file on failure.
  [[nodiscard]] bool encode_to_file(const std::string& path, reporter& report);

  // The same, to a place already looked up (find_output, descriptor_output) for the output called
  // `name` in the lines; one line on failure, the lookup's reason among them. Without `durable` the
  // data is not flushed to the disk before it is put in place.
  [[nodiscard]] bool encode_to(const std::string& name, const output_lookup& where, bool durable,
                               reporter& report);

  std::optional<PCX_header> header;
  std::optional<PCX_palette> palette;  // the 768-byte block; none for layouts of 16 colours or fewer
};

// Reads the whole PCX file at `path` (or standard input, which `path` then names in the lines) into
// `bytes`. Returns the file read, or nothing after one line when it can't be read: on the command
// line (a detailed reporter) the line says why.
[[nodiscard]] std::optional<file_id> read_pcx_file(const std::string& path, bool standard_input,
                                                   file_bytes& bytes, reporter& report);

// Whether colour detection found a drawing in the file `name`; one line and false when it found
// none (all paper). Colours that can't be determined have been reported by the detection.
[[nodiscard]] bool accept_colors(colors_found found, int paper, const std::string& name, reporter& report);
