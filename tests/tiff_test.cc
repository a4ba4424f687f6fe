// The TIFF reader and writer, against files made by libtiff itself (and a few made by hand where a
// file must be broken in a way libtiff would not write): every decoded value is checked against the
// lightness rule computed here from the samples put in.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "source_image.h"
#include "writers.h"

namespace {

using namespace quarvel;
using bytes = std::vector<std::uint8_t>;
using rows_of = std::vector<bytes>;

// ---------------------------------------------------------------------------------------------
// Files in memory through libtiff

struct memory {
  bytes data;
  // May lie past the end of data after a seek: a read there gives 0 bytes, and a write there grows
  // data, the gap filled with zeros.
  std::uint64_t at = 0;
};

tmsize_t memory_read(thandle_t h, void* into, tmsize_t n) {
  auto& m = *static_cast<memory*>(h);
  // The inner min keeps the unsigned subtraction from wrapping when the position is past the end.
  // With 10 bytes of data, at = 8 and n = 5 give k = 2; at = 12 gives 10 - 10 = 0, which libtiff
  // sees as a short read.
  const auto k = std::min<std::uint64_t>(static_cast<std::uint64_t>(n),
                                         m.data.size() - std::min<std::uint64_t>(m.at, m.data.size()));
  if (k > 0) std::memcpy(into, m.data.data() + m.at, k);
  m.at += k;
  return static_cast<tmsize_t>(k);
}
tmsize_t memory_write(thandle_t h, void* from, tmsize_t n) {
  auto& m = *static_cast<memory*>(h);
  const auto k = static_cast<std::size_t>(n);
  // Grows the buffer but does not shrink it: libtiff goes back to fill in offsets it wrote
  // earlier, and what lies behind them has to stay.
  if (m.at + k > m.data.size()) m.data.resize(m.at + k);
  std::memcpy(m.data.data() + m.at, from, k);
  m.at += k;
  return n;
}
toff_t memory_seek(thandle_t h, toff_t offset, int whence) {
  auto& m = *static_cast<memory*>(h);
  // A whence other than SEEK_CUR and SEEK_END counts from the start. toff_t is unsigned, so a
  // negative offset arrives as a huge number, and the wrapping addition still lands on the right
  // position.
  m.at = (whence == SEEK_CUR ? m.at : whence == SEEK_END ? m.data.size() : 0) + offset;
  return m.at;
}
// Nothing to release: the buffer belongs to the caller, who reads it after the close.
int memory_close(thandle_t) { return 0; }
toff_t memory_size(thandle_t h) { return static_cast<memory*>(h)->data.size(); }

struct tiff_closer {
  // For a file being written, TIFFClose also flushes the pending data and the directory, so the
  // bytes in memory are complete only once the handle is gone.
  void operator()(TIFF* tif) const { TIFFClose(tif); }
};
using handle = std::unique_ptr<TIFF, tiff_closer>;

handle open_memory(memory& m, const char* mode) {
  // libtiff keeps the address of m and hands it to the callbacks as their handle, so m must
  // outlive the returned handle and stay where it is. The two null pointers stand for mapping and
  // unmapping, so reads go through memory_read. A failed open gives an empty handle, on which the
  // closer is not run.
  return handle(TIFFClientOpen("test", mode, &m, memory_read, memory_write, memory_seek, memory_close,
                               memory_size, nullptr, nullptr));
}

// A TIFF image to be written by libtiff: its tags and its samples, chunky, row after row.
struct fixture {
  // The size fits no block evenly. A row of 37 pixels ends inside a byte at 1, 2, 4 and 12 bits
  // (37 x 4 = 148 bits, 18 and a half bytes), strips of 5 rows leave a last one of 3, and tiles of
  // 16 x 16 hang over the right and bottom edges.
  std::uint32_t width = 37, height = 23;
  std::uint16_t photometric = PHOTOMETRIC_MINISBLACK;
  std::uint16_t bits = 8;
  std::uint16_t samples = 1;
  std::uint16_t compression = COMPRESSION_NONE;
  std::uint16_t planar = PLANARCONFIG_CONTIG;
  std::uint16_t predictor = PREDICTOR_NONE;
  std::uint32_t group3_options = 0;
  std::uint32_t rows_per_strip = 5;
  std::uint32_t tile_width = 0, tile_height = 0;  // tiles when set
  std::vector<std::uint16_t> extra_samples;
  std::uint16_t orientation = 0;  // no tag when 0
  std::uint16_t sample_format = SAMPLEFORMAT_UINT;
  float x_resolution = 0, y_resolution = 0;  // no tags when 0
  std::uint16_t resolution_unit = 0;         // no tag when 0
  bool big_endian = false;
  std::vector<unsigned> values;  // width x height x samples; made by fill() when empty

  unsigned at(std::uint32_t x, std::uint32_t y, int s) const {
    // The samples are kept chunky whatever planar says; pack takes them apart. With 37 columns and
    // 3 samples, sample 1 of pixel (2, 1) is at (1 * 37 + 2) * 3 + 1 = 118.
    return values[(std::size_t{y} * width + x) * samples + static_cast<std::size_t>(s)];
  }
};

// Samples spread over the whole range, extremes included, from a fixed seed.
void fill(fixture& f) {
  // Samples set by a test are kept, and so are those of an earlier call, so a fixture written
  // twice, or a copy of a written one, holds the same picture.
  if (!f.values.empty()) return;
  std::uint32_t state = 12345u + f.bits;
  // Shifted in 64 bits, because some fixtures have 32 bits per sample and a 32-bit shift by 32 is
  // undefined. The modulus below is 64-bit for the same reason: largest + 1 would wrap to 0.
  const auto largest = static_cast<unsigned>((std::uint64_t{1} << f.bits) - 1);
  f.values.resize(std::size_t{f.width} * f.height * f.samples);
  for (std::size_t i = 0; i < f.values.size(); ++i) {
    state = state * 1103515245u + 12345u;
    // The low bits of such a generator repeat after short periods, so they are dropped before the
    // value is used. The remainder by 8 then makes about one sample in eight 0 and one in eight
    // the largest value.
    const unsigned r = state >> 8;
    f.values[i] = r % 8 == 0   ? 0
                  : r % 8 == 1 ? largest
                               : static_cast<unsigned>(r % (std::uint64_t{largest} + 1));
  }
}

// The samples of plane `plane` (every sample when chunky) of rows y0.. of columns x0.. of a block,
// packed from the high bit, 16-bit samples in the machine's order, each row padded to a byte.
bytes pack(const fixture& f, std::uint32_t x0, std::uint32_t y0, std::uint32_t w, std::uint32_t h,
           int plane) {
  const bool chunky = f.planar == PLANARCONFIG_CONTIG;
  const int per_pixel = chunky ? f.samples : 1;
  // Rounded up to whole bytes: 37 samples of 4 bits are 148 bits, and (148 + 7) / 8 = 19 bytes,
  // the last one half used.
  const std::size_t line = (std::size_t{w} * static_cast<std::size_t>(per_pixel) * f.bits + 7) / 8;
  bytes out(line * h);
  for (std::uint32_t r = 0; r < h; ++r) {
    std::uint8_t* row = out.data() + r * line;
    for (std::uint32_t c = 0; c < w; ++c) {
      for (int s = 0; s < per_pixel; ++s) {
        const std::uint32_t x = x0 + c, y = y0 + r;
        // A tile at the right or bottom edge reaches past the image, and its pixels there are 0.
        // In an image 37 wide the tile starting at x = 32 has 5 real columns and 11 of padding.
        const unsigned v = x < f.width && y < f.height ? f.at(x, y, chunky ? s : plane) : 0;
        const std::size_t i =
            std::size_t{c} * static_cast<std::size_t>(per_pixel) + static_cast<std::size_t>(s);
        if (f.bits == 16) {
          const auto sample = static_cast<std::uint16_t>(v);
          std::memcpy(row + 2 * i, &sample, 2);
        } else {
          for (int b = 0; b < f.bits; ++b) {
            // Sets only the bits that are 1, relying on out starting as zeros. For 12-bit samples,
            // sample 1 begins at bit 12, which is byte 1 with the mask 0x80 >> 4 = 0x08, so it
            // shares that byte with the end of sample 0.
            const std::size_t bit = i * f.bits + static_cast<std::size_t>(b);
            if ((v >> (f.bits - 1 - b)) & 1) row[bit / 8] |= static_cast<std::uint8_t>(0x80u >> (bit % 8));
          }
        }
      }
    }
  }
  return out;
}

// Takes the fixture by reference and fills it, because the test then computes the expected rows
// from the same samples. Writes strips or tiles, one plane after another when the planes are
// separate.
bytes write_tiff(fixture& f) {
  fill(f);
  memory m;
  {
    handle tif = open_memory(m, f.big_endian ? "wb" : "wl");
    TIFF* t = tif.get();
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, f.width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, f.height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, f.bits);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, f.samples);
    // Set ahead of the predictor, the Group 3 options and the JPEG settings: libtiff knows the
    // tags of a codec only after that codec has been chosen.
    TIFFSetField(t, TIFFTAG_COMPRESSION, f.compression);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, f.photometric);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, f.planar);
    if (f.predictor != PREDICTOR_NONE) TIFFSetField(t, TIFFTAG_PREDICTOR, f.predictor);
    if (f.group3_options != 0) TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, f.group3_options);
    if (f.orientation != 0) TIFFSetField(t, TIFFTAG_ORIENTATION, f.orientation);
    if (f.sample_format != SAMPLEFORMAT_UINT) TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, f.sample_format);
    if (f.x_resolution > 0) TIFFSetField(t, TIFFTAG_XRESOLUTION, double{f.x_resolution});
    if (f.y_resolution > 0) TIFFSetField(t, TIFFTAG_YRESOLUTION, double{f.y_resolution});
    if (f.resolution_unit != 0) TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, f.resolution_unit);
    if (!f.extra_samples.empty()) {
      TIFFSetField(t, TIFFTAG_EXTRASAMPLES, static_cast<std::uint16_t>(f.extra_samples.size()),
                   f.extra_samples.data());
    }
    if (f.photometric == PHOTOMETRIC_PALETTE) {
      // Entry i: red i, green 255 - i, blue i ^ 0x5A in the high bytes, other bits in the low ones.
      std::vector<std::uint16_t> red, green, blue;
      // The colormap needs 2^bits entries of 16 bits in each array, as libtiff copies that many.
      // The low bytes 0x11 and 0x22 are there so that a reader taking the wrong half of an entry
      // gives wrong colours: entry 1 has red 0x0111 and green 0xFE22.
      for (unsigned i = 0; i < 1u << f.bits; ++i) {
        red.push_back(static_cast<std::uint16_t>(i << 8 | 0x11));
        green.push_back(static_cast<std::uint16_t>((255 - i) << 8 | 0x22));
        blue.push_back(static_cast<std::uint16_t>((i ^ 0x5A) << 8));
      }
      TIFFSetField(t, TIFFTAG_COLORMAP, red.data(), green.data(), blue.data());
    }
    if (f.compression == COMPRESSION_JPEG) {
      TIFFSetField(t, TIFFTAG_JPEGQUALITY, 95);
      // With this mode the codec takes RGB rows and converts them to YCbCr itself, so pack can
      // hand over the samples as they are. It is a setting of the codec and is not stored in the
      // file.
      if (f.photometric == PHOTOMETRIC_YCBCR) TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    }
    // Chunky data goes out in a single pass, where pack ignores the plane number; separate planes
    // take one pass for each sample.
    const int planes = f.planar == PLANARCONFIG_SEPARATE ? f.samples : 1;
    if (f.tile_width != 0) {
      TIFFSetField(t, TIFFTAG_TILEWIDTH, f.tile_width);
      TIFFSetField(t, TIFFTAG_TILELENGTH, f.tile_height);
      for (int p = 0; p < planes; ++p) {
        for (std::uint32_t y = 0; y < f.height; y += f.tile_height) {
          for (std::uint32_t x = 0; x < f.width; x += f.tile_width) {
            // libtiff takes whole tiles, also at the edges, so the full tile size is packed, not
            // the part inside the image.
            bytes tile = pack(f, x, y, f.tile_width, f.tile_height, p);
            EXPECT_GT(TIFFWriteTile(t, tile.data(), x, y, 0, static_cast<std::uint16_t>(p)), 0);
          }
        }
      }
    } else {
      TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, f.rows_per_strip);
      for (int p = 0; p < planes; ++p) {
        for (std::uint32_t y = 0; y < f.height; ++y) {
          bytes line = pack(f, 0, y, f.width, 1, p);
          EXPECT_EQ(TIFFWriteScanline(t, line.data(), y, static_cast<std::uint16_t>(p)), 1);
        }
      }
    }
  }
  // Read after the block above has closed the handle; before that the directory would be missing.
  return m.data;
}
// For fixtures written in place and not needed afterwards. Inside, f has a name and is an lvalue,
// so the call goes to the overload above and not back to this one.
bytes write_tiff(fixture&& f) { return write_tiff(f); }

// ---------------------------------------------------------------------------------------------
// Reading through open_tiff

struct decoded {
  source_description description;
  rows_of rows;
};

std::string said(const error& e) {
  return "error " + std::to_string(static_cast<int>(e.code())) + " \"" + e.text() + "\"";
}

rows_of read_rows(const source_image& image) {
  const source_description& d = image.description();
  result<std::unique_ptr<row_decoder>> decoder = image.rows();
  EXPECT_TRUE(decoder.ok()) << said(decoder.failure());
  rows_of rows;
  for (int y = 0; decoder.ok() && y < d.height; ++y) {
    bytes row(static_cast<std::size_t>(d.width));
    const error e = (*decoder)->next(row.data());
    EXPECT_TRUE(e.ok()) << "row " << y << ": " << said(e);
    if (!e.ok()) break;
    rows.push_back(row);
  }
  return rows;
}

decoded decode(const bytes& file) {
  result<std::unique_ptr<source_image>> image = open_tiff(file);
  EXPECT_TRUE(image.ok()) << said(image.failure());
  if (!image.ok()) return {};
  return {(*image)->description(), read_rows(**image)};
}

// The value the rule makes of pixel (x, y): a palette index, or the lightness of its samples, each
// brought to 8 bits, alpha un-premultiplied when associated, MinIsWhite inverted, over white.
unsigned expected(const fixture& f, std::uint32_t x, std::uint32_t y) {
  if (f.photometric == PHOTOMETRIC_PALETTE) return f.at(x, y, 0);
  const auto eight = [&](int s) {
    const unsigned v = f.at(x, y, s);
    // Deep samples keep their high bits, shallow ones are stretched so that the largest becomes
    // 255. At 12 bits 0xABC >> 4 is 0xAB; at 4 bits 5 * 255 / 15 is 85.
    return f.bits >= 8 ? v >> (f.bits - 8) : v * 255 / ((1u << f.bits) - 1);
  };
  const int colours = f.photometric == PHOTOMETRIC_RGB || f.photometric == PHOTOMETRIC_YCBCR ? 3 : 1;
  std::vector<unsigned> c;
  for (int s = 0; s < colours; ++s) c.push_back(eight(s));
  unsigned alpha = 255;
  for (std::size_t i = 0; i < f.extra_samples.size(); ++i) {
    // The first extra sample that is not unspecified is the alpha, and the loop stops there. With
    // {unspecified, unassociated} after RGB, sample 3 is passed over and sample 4 is the alpha.
    if (f.extra_samples[i] == EXTRASAMPLE_UNSPECIFIED) continue;
    alpha = eight(colours + static_cast<int>(i));
    if (f.extra_samples[i] == EXTRASAMPLE_ASSOCALPHA) {
      // Divides the alpha out again, rounded: 64 under alpha 128 gives (64 * 255 + 64) / 128 =
      // 128. The random samples may be larger than their alpha, which no real premultiplied colour
      // is, hence the cap at 255. Alpha 0 is kept from dividing.
      for (unsigned& v : c) v = alpha == 0 ? 0 : std::min(255u, (v * 255 + alpha / 2) / alpha);
    }
    break;
  }
  // Must come after the division by alpha and before the blend. For 64 under alpha 128 the
  // division gives 128 and the inversion 127; inverted first, 191 would divide out to 381 and be
  // capped at 255.
  if (f.photometric == PHOTOMETRIC_MINISWHITE) c[0] = 255 - c[0];
  // Blends over white with rounding: 127 under alpha 128 becomes (127 * 128 + 255 * 127 + 127) /
  // 255 = 191. With alpha 0 the result is 255 whatever the colour; with alpha 255 it is the colour
  // itself.
  for (unsigned& v : c) v = (v * alpha + 255 * (255 - alpha) + 127) / 255;
  // The weights add up to 1000, so equal channels keep their value, and the 500 rounds to nearest.
  // Pure red gives (299 * 255 + 500) / 1000 = 76.
  return colours == 1 ? c[0] : (299 * c[0] + 587 * c[1] + 114 * c[2] + 500) / 1000;
}

// Reads the samples in f, so they must have been given or made by write_tiff before this is
// called.
rows_of expected_rows(const fixture& f) {
  rows_of rows(f.height, bytes(f.width));
  for (std::uint32_t y = 0; y < f.height; ++y) {
    for (std::uint32_t x = 0; x < f.width; ++x) rows[y][x] = static_cast<std::uint8_t>(expected(f, x, y));
  }
  return rows;
}

// The largest difference between two images of the same size.
int largest_difference(const rows_of& a, const rows_of& b) {
  int largest = 0;
  // Looks at the part both images have, so a missing row does not count as a difference; the
  // caller checks the number of rows itself.
  for (std::size_t y = 0; y < std::min(a.size(), b.size()); ++y) {
    for (std::size_t x = 0; x < std::min(a[y].size(), b[y].size()); ++x) {
      largest = std::max(largest, std::abs(a[y][x] - b[y][x]));
    }
  }
  return largest;
}

// Where two images first differ, for a failure's message.
std::string first_difference(const rows_of& got, const rows_of& wanted) {
  if (got.size() != wanted.size()) {
    return std::to_string(got.size()) + " rows, not " + std::to_string(wanted.size());
  }
  for (std::size_t y = 0; y < got.size(); ++y) {
    for (std::size_t x = 0; x < wanted[y].size(); ++x) {
      // A row that is too short is reported as "none" at its first missing pixel. A message reads
      // like "(3, 0): 17, not 18", the column first.
      if (x >= got[y].size() || got[y][x] != wanted[y][x]) {
        // Appended piece by piece: GCC 12 sees a false overlap in the chain of + here.
        std::string where = "(";
        where += std::to_string(x);
        where += ", ";
        where += std::to_string(y);
        where += "): ";
        where += x < got[y].size() ? std::to_string(got[y][x]) : std::string("none");
        where += ", not ";
        where += std::to_string(wanted[y][x]);
        return where;
      }
    }
  }
  return "none";
}

struct layout_case {
  const char* name;
  fixture f;
};

fixture grey(std::uint16_t photometric, std::uint16_t bits, std::uint16_t compression = COMPRESSION_NONE) {
  fixture f;
  f.photometric = photometric;
  f.bits = bits;
  f.compression = compression;
  return f;
}

fixture colour(std::uint16_t bits, std::uint16_t samples, std::vector<std::uint16_t> extra = {}) {
  fixture f;
  f.photometric = PHOTOMETRIC_RGB;
  f.bits = bits;
  f.samples = samples;
  f.extra_samples = std::move(extra);
  return f;
}

// Takes the fixture by value, so the change is made to a copy and one base can serve for several
// variants. Applying it in an expression lets the tables below stay lists of cases.
template <typename Change>
fixture with(fixture f, Change change) {
  change(f);
  return f;
}

std::vector<layout_case> layouts() {
  constexpr auto white = PHOTOMETRIC_MINISWHITE;
  constexpr auto black = PHOTOMETRIC_MINISBLACK;
  const auto tiled = [](fixture& f) { f.tile_width = 16, f.tile_height = 16; };
  const auto planar = [](fixture& f) { f.planar = PLANARCONFIG_SEPARATE; };
  const auto big_endian = [](fixture& f) { f.big_endian = true; };
  std::vector<layout_case> cases = {
      {"Group 4, one strip",
       with(grey(white, 1, COMPRESSION_CCITTFAX4), [](fixture& f) { f.rows_per_strip = f.height; })},
      {"Group 3, 1D", grey(white, 1, COMPRESSION_CCITTFAX3)},
      {"Group 3, 2D", with(grey(white, 1, COMPRESSION_CCITTFAX3),
                           [](fixture& f) { f.group3_options = GROUP3OPT_2DENCODING; })},
      {"LZW, predictor",
       with(grey(black, 8, COMPRESSION_LZW), [](fixture& f) { f.predictor = PREDICTOR_HORIZONTAL; })},
      {"LZW, 16 bits, predictor, big-endian",
       with(grey(black, 16, COMPRESSION_LZW),
            [&](fixture& f) { f.predictor = PREDICTOR_HORIZONTAL, big_endian(f); })},
      {"Deflate RGB, predictor",
       with(colour(8, 3), [](fixture& f) { f.compression = COMPRESSION_ADOBE_DEFLATE, f.predictor = 2; })},
      {"PackBits, 4 bits", grey(white, 4, COMPRESSION_PACKBITS)},
      {"MinIsBlack 2 bits", grey(black, 2)},
      {"MinIsBlack 12 bits", grey(black, 12)},
      {"MinIsWhite 16 bits, big-endian", with(grey(white, 16), big_endian)},
      {"palette 1 bit", grey(PHOTOMETRIC_PALETTE, 1)},
      {"palette 4 bits, LZW", grey(PHOTOMETRIC_PALETTE, 4, COMPRESSION_LZW)},
      {"palette 8 bits", grey(PHOTOMETRIC_PALETTE, 8)},
      {"RGB 16 bits, big-endian", with(colour(16, 3), big_endian)},
      {"RGBA unassociated", colour(8, 4, {EXTRASAMPLE_UNASSALPHA})},
      {"RGBA associated", colour(8, 4, {EXTRASAMPLE_ASSOCALPHA})},
      {"RGBA associated, 16 bits", colour(16, 4, {EXTRASAMPLE_ASSOCALPHA})},
      {"RGB with an extra sample that is not alpha, then alpha",
       colour(8, 5, {EXTRASAMPLE_UNSPECIFIED, EXTRASAMPLE_UNASSALPHA})},
      {"grey and associated alpha, MinIsWhite",
       with(grey(white, 8), [](fixture& f) { f.samples = 2, f.extra_samples = {EXTRASAMPLE_ASSOCALPHA}; })},
      {"grey with an extra sample that is not alpha",
       with(grey(black, 4), [](fixture& f) { f.samples = 2, f.extra_samples = {EXTRASAMPLE_UNSPECIFIED}; })},
      {"strips of one row", with(grey(black, 8), [](fixture& f) { f.rows_per_strip = 1; })},
      {"planar RGB", with(colour(8, 3), planar)},
      {"planar RGB, an extra sample that is not alpha, then alpha",
       with(colour(8, 5, {EXTRASAMPLE_UNSPECIFIED, EXTRASAMPLE_UNASSALPHA}), planar)},
      {"planar RGBA, LZW", with(colour(8, 4, {EXTRASAMPLE_UNASSALPHA}),
                                [&](fixture& f) { planar(f), f.compression = COMPRESSION_LZW; })},
      {"tiled grey, LZW", with(grey(black, 8, COMPRESSION_LZW), tiled)},
      {"tiled bilevel, Group 4", with(grey(white, 1, COMPRESSION_CCITTFAX4), tiled)},
      {"tiled 4 bits", with(grey(black, 4), tiled)},
      {"tiled planar RGBA 16 bits",
       with(colour(16, 4, {EXTRASAMPLE_ASSOCALPHA}), [&](fixture& f) { tiled(f), planar(f); })},
      {"tiles taller and wider than the image",
       with(grey(black, 8, COMPRESSION_ADOBE_DEFLATE),
            [](fixture& f) { f.width = 5, f.height = 3, f.tile_width = 32, f.tile_height = 48; })},
  };
  // Plain uncompressed grey in both polarities at each depth. The cases share one name, so the
  // trace in the test adds the depth and the photometric number.
  for (const int bits : {1, 4, 8, 16}) {
    for (const int photometric : {black, white}) {
      cases.push_back(
          {"grey", grey(static_cast<std::uint16_t>(photometric), static_cast<std::uint16_t>(bits))});
    }
  }
  return cases;
}

TEST(TiffReader, DecodesEveryLayoutByTheRule) {
  for (layout_case& c : layouts()) {
    SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(c.f.bits) + " bits, photometric " +
                 std::to_string(c.f.photometric));
    // Has to run before expected_rows below: writing is what fills the samples of c.f.
    const decoded got = decode(write_tiff(c.f));
    EXPECT_EQ(got.description.format, image_format::tiff);
    EXPECT_EQ(got.description.width, static_cast<int>(c.f.width));
    EXPECT_EQ(got.description.height, static_cast<int>(c.f.height));
    EXPECT_TRUE(got.description.costly);
    EXPECT_EQ(got.description.palette, c.f.photometric == PHOTOMETRIC_PALETTE);
    const rows_of wanted = expected_rows(c.f);
    EXPECT_EQ(got.rows, wanted) << "first difference at " << first_difference(got.rows, wanted);
  }
}

TEST(TiffReader, PaletteColoursAreTheColormapsHighBytes) {
  for (const int bits : {2, 8}) {
    fixture f = grey(PHOTOMETRIC_PALETTE, static_cast<std::uint16_t>(bits));
    const decoded got = decode(write_tiff(f));
    ASSERT_EQ(got.description.colours.size(), 256u);
    for (unsigned i = 0; i < 256; ++i) {
      // A palette of fewer bits still comes out as 256 entries, the unused ones black: at 2 bits,
      // entries 4 to 255. Entry 1 was stored as 0x0111, 0xFE22, 0x5B00 and must read as (1, 254,
      // 0x5B).
      const rgba wanted = i < 1u << bits
                              ? rgba{static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i),
                                     static_cast<std::uint8_t>(i ^ 0x5A), 255}
                              : black;
      EXPECT_EQ(got.description.colours[i], wanted) << "entry " << i << " of " << bits << " bits";
    }
  }
}

// JPEG is lossy: the image opens and comes close.
TEST(TiffReader, ReadsJpegGreyAndYCbCrAsRgb) {
  fixture smooth = colour(8, 3);
  // JPEG strips must hold whole rows of coding blocks: 16 rows when the chroma is halved in
  // height, 8 for the grey fixture below.
  smooth.rows_per_strip = 16;
  for (std::uint32_t y = 0; y < smooth.height; ++y) {
    for (std::uint32_t x = 0; x < smooth.width; ++x) {
      // Gentle ramps, because noise like that of fill would lose far more to JPEG. They stay
      // within 8 bits: 36 * 6 = 216 across and 22 * 10 = 220 down.
      for (const unsigned v : {x * 6, y * 10, 128u}) smooth.values.push_back(v);
    }
  }
  fixture ycbcr =
      with(smooth, [](fixture& f) { f.photometric = PHOTOMETRIC_YCBCR, f.compression = COMPRESSION_JPEG; });
  fixture rgb = with(smooth, [](fixture& f) { f.compression = COMPRESSION_JPEG; });
  fixture tiled_ycbcr = with(ycbcr, [](fixture& f) { f.tile_width = 16, f.tile_height = 16; });
  fixture mono = with(grey(PHOTOMETRIC_MINISBLACK, 8, COMPRESSION_JPEG), [](fixture& f) {
    f.rows_per_strip = 8;
    for (std::uint32_t y = 0; y < f.height; ++y) {
      for (std::uint32_t x = 0; x < f.width; ++x) f.values.push_back(x * 5 + y * 3);
    }
  });
  // Pointers, so that write_tiff and the change of photometric below act on the fixtures
  // themselves.
  for (fixture* f : {&ycbcr, &rgb, &tiled_ycbcr, &mono}) {
    SCOPED_TRACE("photometric " + std::to_string(f->photometric) + (f->tile_width ? ", tiled" : ""));
    const decoded got = decode(write_tiff(*f));
    ASSERT_EQ(got.rows.size(), f->height);
    // The samples put in were RGB even where the file stores YCbCr, so the rule is applied to them
    // as RGB.
    f->photometric = f->photometric == PHOTOMETRIC_YCBCR ? PHOTOMETRIC_RGB : f->photometric;
    EXPECT_LE(largest_difference(got.rows, expected_rows(*f)), 8);
  }
}

// Stored rows 1 2 3 / 4 5 6, one strip each, as each orientation shows them.
TEST(TiffReader, OrientsEachOfTheEight) {
  const std::vector<rows_of> shown = {
      {{1, 2, 3}, {4, 5, 6}},   {{3, 2, 1}, {6, 5, 4}},   {{6, 5, 4}, {3, 2, 1}},   {{4, 5, 6}, {1, 2, 3}},
      {{1, 4}, {2, 5}, {3, 6}}, {{4, 1}, {5, 2}, {6, 3}}, {{6, 3}, {5, 2}, {4, 1}}, {{3, 6}, {2, 5}, {1, 4}},
  };
  for (std::uint16_t orientation = 1; orientation <= 8; ++orientation) {
    fixture f = grey(PHOTOMETRIC_MINISBLACK, 8);
    f.width = 3, f.height = 2, f.rows_per_strip = 1, f.orientation = orientation;
    f.values = {1, 2, 3, 4, 5, 6};
    const decoded got = decode(write_tiff(f));
    const rows_of& wanted = shown[orientation - 1u];
    // From orientation 5 on, rows and columns change places, so the description has to give 2 x 3
    // for the stored 3 x 2: the size as shown, not as stored.
    EXPECT_EQ(got.description.width, static_cast<int>(wanted[0].size())) << "orientation " << orientation;
    EXPECT_EQ(got.description.height, static_cast<int>(wanted.size())) << "orientation " << orientation;
    EXPECT_EQ(got.rows, wanted) << "orientation " << orientation;
  }
}

// Row r, column c of what orientation `o` shows of the stored rows (as the eight above).
rows_of oriented(const rows_of& stored, int o) {
  const std::size_t h = stored.size(), w = stored[0].size();
  const bool turned = o >= 5;
  rows_of out(turned ? w : h, bytes(turned ? h : w));
  for (std::size_t r = 0; r < out.size(); ++r) {
    for (std::size_t c = 0; c < out[r].size(); ++c) {
      // Finds the stored pixel for each shown one: swap the axes for 5 to 8, then flip the stored
      // row, the stored column or both. For orientation 6 of the 2 x 3 example, shown (0, 0)
      // starts at stored (0, 0), the row flips to 1, and stored[1][0] is 4, the first value of the
      // sixth table above.
      std::size_t sy = turned ? c : r, sx = turned ? r : c;
      if (o == 3 || o == 4 || o == 6 || o == 7) sy = h - 1 - sy;
      if (o == 2 || o == 3 || o == 7 || o == 8) sx = w - 1 - sx;
      out[r][c] = stored[sy][sx];
    }
  }
  return out;
}

// Blocks read from the last to the first, and whole images turned, over several strips and tiles.
TEST(TiffReader, OrientsAcrossStripsAndTiles) {
  // Both lambdas capture nothing, so the conditional below can turn them into one type of function
  // pointer. The 23 rows make five strips of 4 and one of 3, or two rows of tiles with the second
  // partly filled, so reading backwards starts with a short block.
  const auto strips = [](fixture& f) { f.rows_per_strip = 4; };
  const auto tiles = [](fixture& f) { f.tile_width = 16, f.tile_height = 16; };
  for (const bool tiled : {false, true}) {
    fixture upright = with(grey(PHOTOMETRIC_MINISWHITE, 4, COMPRESSION_LZW), tiled ? tiles : strips);
    const rows_of stored = decode(write_tiff(upright)).rows;
    // The upright rows are checked against the rule first; the turned images can then be compared
    // with a mere rearrangement of them. Writing has filled upright, so the copies below hold the
    // same samples.
    ASSERT_EQ(stored, expected_rows(upright));
    for (std::uint16_t o = 2; o <= 8; ++o) {
      fixture f = with(upright, [&](fixture& g) { g.orientation = o; });
      EXPECT_EQ(decode(write_tiff(f)).rows, oriented(stored, o))
          << "orientation " << o << (tiled ? ", tiled" : "");
    }
  }
}

// One-bit images of one sample, neither turned nor mirrored, also hand out their rows packed; the
// bits, through bit_values, are the rows' values.
TEST(TiffReader, HandsOutOneBitRowsPacked) {
  const auto tiles = [](fixture& f) { f.tile_width = 16, f.tile_height = 16; };
  struct packed_case {
    const char* name;
    fixture f;
    bool packed;
  };
  const packed_case cases[] = {
      {"Group 4, MinIsWhite", grey(PHOTOMETRIC_MINISWHITE, 1, COMPRESSION_CCITTFAX4), true},
      {"stored, MinIsBlack", grey(PHOTOMETRIC_MINISBLACK, 1), true},
      {"tiled", with(grey(PHOTOMETRIC_MINISBLACK, 1, COMPRESSION_LZW), tiles), true},
      {"palette", grey(PHOTOMETRIC_PALETTE, 1), true},
      {"upside down", with(grey(PHOTOMETRIC_MINISWHITE, 1), [](fixture& f) { f.orientation = 4; }), true},
      {"mirrored", with(grey(PHOTOMETRIC_MINISWHITE, 1), [](fixture& f) { f.orientation = 2; }), false},
      {"turned", with(grey(PHOTOMETRIC_MINISWHITE, 1), [](fixture& f) { f.orientation = 6; }), false},
      {"2 bits", grey(PHOTOMETRIC_MINISBLACK, 2), false},
  };
  for (auto c : cases) {
    const bytes file = write_tiff(c.f);
    const result<std::unique_ptr<source_image>> image = open_tiff(file);
    ASSERT_TRUE(image.ok()) << c.name << ": " << said(image.failure());
    const source_description& d = (*image)->description();
    EXPECT_EQ(d.packed, c.packed) << c.name;
    if (!d.packed) continue;
    const rows_of wanted = decode(file).rows;
    result<std::unique_ptr<row_decoder>> rows = (*image)->rows();
    ASSERT_TRUE(rows.ok()) << c.name;
    auto* packed = dynamic_cast<packed_row_decoder*>(rows->get());
    ASSERT_NE(packed, nullptr) << c.name;
    for (int y = 0; y < d.height; ++y) {
      bytes bits(static_cast<std::size_t>(d.width + 7) / 8);
      ASSERT_TRUE(packed->next_packed(bits.data()).ok()) << c.name << ", row " << y;
      bytes values(static_cast<std::size_t>(d.width));
      for (std::size_t x = 0; x < values.size(); ++x) values[x] = d.bit_values[(bits[x / 8] >> (7 - x % 8)) & 1];
      ASSERT_EQ(values, wanted[static_cast<std::size_t>(y)]) << c.name << ", row " << y;
    }
  }
}

// Decoders of one image share nothing: taken in turns, row by row, they give the same rows.
TEST(TiffReader, TwoDecodersGiveTheSameRows) {
  fixture f = with(colour(8, 4, {EXTRASAMPLE_ASSOCALPHA}), [](fixture& g) {
    g.planar = PLANARCONFIG_SEPARATE, g.tile_width = 16, g.tile_height = 16, g.compression = COMPRESSION_LZW;
  });
  for (const int o : {1, 3, 6}) {
    f.orientation = static_cast<std::uint16_t>(o);
    const bytes file = write_tiff(f);
    result<std::unique_ptr<source_image>> image = open_tiff(file);
    ASSERT_TRUE(image.ok()) << said(image.failure());
    const source_description& d = (*image)->description();
    result<std::unique_ptr<row_decoder>> first = (*image)->rows(), second = (*image)->rows();
    ASSERT_TRUE(first.ok() && second.ok());
    const rows_of wanted = oriented(expected_rows(f), o);
    for (int y = 0; y < d.height; ++y) {
      bytes a(static_cast<std::size_t>(d.width)), b(a.size());
      ASSERT_TRUE((*first)->next(a.data()).ok());
      ASSERT_TRUE((*second)->next(b.data()).ok());
      ASSERT_EQ(a, b) << "row " << y << ", orientation " << o;
      ASSERT_EQ(a, wanted[static_cast<std::size_t>(y)]) << "row " << y << ", orientation " << o;
    }
  }
}

TEST(TiffReader, DensityFromTheResolutionTags) {
  struct density_case {
    float x, y;
    std::uint16_t unit;  // no tag when 0
    resolution wanted;
  };
  const density_case cases[] = {
      {300, 150, RESUNIT_INCH, {resolution::unit::inch, 300, 150}},
      {118.5f, 59.25f, RESUNIT_CENTIMETER, {resolution::unit::centimetre, 118.5, 59.25}},
      {2, 1, RESUNIT_NONE, {resolution::unit::aspect, 2, 1}},
      {72, 96, 0, {resolution::unit::inch, 72, 96}},
      {0, 0, 0, {}},
  };
  for (const density_case& c : cases) {
    fixture f = grey(PHOTOMETRIC_MINISBLACK, 8);
    f.x_resolution = c.x, f.y_resolution = c.y, f.resolution_unit = c.unit;
    const bytes file = write_tiff(f);
    result<std::unique_ptr<source_image>> image = open_tiff(file);
    ASSERT_TRUE(image.ok()) << said(image.failure());
    EXPECT_EQ((*image)->description().density, c.wanted) << c.x << " x " << c.y << ", unit " << c.unit;
  }
}

// ---------------------------------------------------------------------------------------------
// Refusals

// A little-endian TIFF made by hand: the directory right after the header, then `data` as the one
// strip, whose StripOffsets and (unless given) StripByteCounts are added.
struct entry {
  std::uint16_t tag;
  std::uint32_t value;
};
bytes handmade(std::vector<entry> entries, const bytes& data) {
  const bool counted = std::any_of(entries.begin(), entries.end(),
                                   [](const entry& e) { return e.tag == TIFFTAG_STRIPBYTECOUNTS; });
  if (!counted) entries.push_back({TIFFTAG_STRIPBYTECOUNTS, static_cast<std::uint32_t>(data.size())});
  entries.push_back({TIFFTAG_STRIPOFFSETS, 0});
  // TIFF wants the directory in ascending order of tags. Sorting here lets the callers append tags
  // in whatever order they like.
  std::sort(entries.begin(), entries.end(), [](const entry& a, const entry& b) { return a.tag < b.tag; });
  // The strip starts after 8 bytes of header, 2 of entry count, 12 for each entry and 4 for the
  // offset of the next directory. The six grey tags and the two added here give 8 + 2 + 96 + 4 =
  // 110.
  const auto data_at = static_cast<std::uint32_t>(8 + 2 + 12 * entries.size() + 4);
  bytes file = {'I', 'I', 42, 0, 8, 0, 0, 0};
  const auto put = [&](std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) file.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  put(entries.size(), 2);
  for (const entry& e : entries) {
    put(e.tag, 2);
    // Each value is written as a single LONG, which fits into the entry itself, so no value needs
    // a place elsewhere in the file. The zero offset after the entries ends the chain of
    // directories.
    put(TIFF_LONG, 2);
    put(1, 4);
    put(e.tag == TIFFTAG_STRIPOFFSETS ? data_at : e.value, 4);
  }
  put(0, 4);
  file.insert(file.end(), data.begin(), data.end());
  return file;
}

std::vector<entry> grey_tags(std::uint32_t width, std::uint32_t height,
                             std::uint32_t compression = COMPRESSION_NONE) {
  // RowsPerStrip equals the height, so one strip holds the image. It must stay last, as the test
  // of refusals replaces it through back().
  return {{TIFFTAG_IMAGEWIDTH, width},
          {TIFFTAG_IMAGELENGTH, height},
          {TIFFTAG_BITSPERSAMPLE, 8},
          {TIFFTAG_COMPRESSION, compression},
          {TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK},
          {TIFFTAG_ROWSPERSTRIP, height}};
}

// What decoding `file` gives: its rows up to the first error, and that error.
struct outcome {
  rows_of rows;
  error failure;
  bool operator==(const outcome&) const = default;
};
outcome run(const bytes& file) {
  outcome got;
  result<std::unique_ptr<source_image>> image = open_tiff(file);
  if (!image.ok()) return {{}, image.failure()};
  result<std::unique_ptr<row_decoder>> decoder = (*image)->rows();
  if (!decoder.ok()) return {{}, decoder.failure()};
  const source_description& d = (*image)->description();
  for (int y = 0; y < d.height; ++y) {
    bytes row(static_cast<std::size_t>(d.width));
    if (got.failure = (*decoder)->next(row.data()); !got.failure.ok()) break;
    got.rows.push_back(row);
  }
  return got;
}

TEST(TiffReader, RefusesWithOneErrorAndPrintsNothing) {
  const bytes whole = write_tiff(grey(PHOTOMETRIC_MINISWHITE, 1, COMPRESSION_CCITTFAX4));
  const bytes cut_directory(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 2));
  const bytes stored = handmade(grey_tags(16, 16), bytes(256, 0x80));
  const bytes cut_data(stored.begin(), stored.end() - 100);
  bytes garbage = {'I', 'I', 42, 0};
  for (std::uint32_t i = 0; i < 200; ++i) garbage.push_back(static_cast<std::uint8_t>(i * 37 + 11));
  // Group 4, 2^31 pixels a side, in one strip: the library takes no RowsPerStrip of 2^31.
  const std::vector<entry> vast = {{TIFFTAG_IMAGEWIDTH, 1u << 31},
                                   {TIFFTAG_IMAGELENGTH, 1u << 31},
                                   {TIFFTAG_BITSPERSAMPLE, 1},
                                   {TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4},
                                   {TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE}};
  const bytes garbled_lzw = handmade(grey_tags(16, 16, COMPRESSION_LZW), bytes(64, 0xFF));
  // Eight V0 codes make eight white rows of the sixteen the strip claims: the codec only warns.
  const std::vector<entry> short_fax = {{TIFFTAG_IMAGEWIDTH, 64},
                                        {TIFFTAG_IMAGELENGTH, 16},
                                        {TIFFTAG_BITSPERSAMPLE, 1},
                                        {TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4},
                                        {TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE},
                                        {TIFFTAG_ROWSPERSTRIP, 16}};
  const std::vector<entry> lacking = grey_tags(16, 16, 50000);
  // One pixel in a tile 2^30 pixels wide (the strip's offset and count serve as the tile's).
  std::vector<entry> vast_tiles = grey_tags(1, 1);
  vast_tiles.back() = {TIFFTAG_TILEWIDTH, 1u << 30};
  vast_tiles.push_back({TIFFTAG_TILELENGTH, 16});
  std::vector<entry> many_samples = grey_tags(2048, 64, COMPRESSION_LZW);
  many_samples.push_back({TIFFTAG_SAMPLESPERPIXEL, 1000});

  fixture separated = with(colour(8, 4), [](fixture& f) { f.photometric = PHOTOMETRIC_SEPARATED; });
  fixture ycbcr = with(colour(8, 3), [](fixture& f) { f.photometric = PHOTOMETRIC_YCBCR; });
  fixture lab = with(colour(8, 3), [](fixture& f) { f.photometric = PHOTOMETRIC_CIELAB; });
  fixture wide = grey(PHOTOMETRIC_MINISBLACK, 32);
  fixture palette16 = grey(PHOTOMETRIC_PALETTE, 16);
  fixture floating =
      with(grey(PHOTOMETRIC_MINISBLACK, 32), [](fixture& f) { f.sample_format = SAMPLEFORMAT_IEEEFP; });

  struct refusal {
    const char* name;
    bytes file;
    errc code;
    std::string text;  // any text when empty, unless the code has none
  };
  const refusal cases[] = {
      {"the directory cut off", cut_directory, errc::decoder_failed, ""},
      {"the strip cut short", cut_data, errc::data_ends_early, ""},
      {"garbage after the signature", garbage, errc::decoder_failed, ""},
      {"2^31 x 2^31", handmade(vast, bytes(16, 0)), errc::image_too_large, ""},
      {"LZW that is not", garbled_lzw, errc::decoder_failed, ""},
      {"Group 4 data that ends before its rows", handmade(short_fax, bytes(1, 0xFF)), errc::data_ends_early, ""},
      {"a compression the library lacks", handmade(lacking, bytes(256, 0)), errc::decoder_failed, ""},
      {"tiles far wider than the image", handmade(vast_tiles, bytes(16, 0)), errc::unsupported_image,
       "tiles of 1073741824 x 16 pixels for an image 1 pixels wide"},
      {"a thousand samples to a pixel", handmade(many_samples, bytes(16, 0)), errc::unsupported_image,
       "1000 samples per pixel"},
      {"separated", write_tiff(separated), errc::unsupported_image,
       "photometric interpretation 5 (separated)"},
      {"YCbCr uncompressed", write_tiff(ycbcr), errc::unsupported_image,
       "photometric interpretation 6 (YCbCr)"},
      {"CIE L*a*b*", write_tiff(lab), errc::unsupported_image, "photometric interpretation 8 (CIE L*a*b*)"},
      {"32 bits", write_tiff(wide), errc::unsupported_image, "32 bits per sample"},
      {"16-bit palette", write_tiff(palette16), errc::unsupported_image, "palette of 16 bits per sample"},
      {"floating point", write_tiff(floating), errc::unsupported_image, "sample format 3 (floating point)"},
  };
  for (const refusal& c : cases) {
    testing::internal::CaptureStderr();
    const error e = run(c.file).failure;
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(e.code(), c.code) << c.name << ": " << said(e);
    EXPECT_EQ(e.format(), image_format::tiff) << c.name;
    if (c.code == errc::decoder_failed) {
      EXPECT_FALSE(e.text().empty()) << c.name;
    }
    if (!c.text.empty()) {
      EXPECT_EQ(e.text(), c.text) << c.name;
    }
    EXPECT_EQ(printed, "") << c.name;
  }
  const error vast_error = run(handmade(vast, bytes(16, 0))).failure;
  EXPECT_EQ(vast_error.width(), std::int64_t{1} << 31);
  EXPECT_EQ(vast_error.height(), std::int64_t{1} << 31);
}

// Decoders in several threads at once, as batches run them: each gives what it gives alone, each
// failure in the library's words about its own file.
TEST(TiffReader, DecodesInSeveralThreadsAtOnce) {
  // A big-endian header whose directory is at 8 and claims one entry, while the file ends right
  // after that count.
  const bytes garbage = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1};
  const std::vector<bytes> files = {
      write_tiff(with(grey(PHOTOMETRIC_MINISWHITE, 1, COMPRESSION_CCITTFAX4),
                      [](fixture& f) { f.width = 300, f.height = 200; })),
      write_tiff(with(colour(8, 3),
                      [](fixture& f) {
                        f.photometric = PHOTOMETRIC_YCBCR, f.compression = COMPRESSION_JPEG,
                        f.rows_per_strip = 16;
                      })),
      write_tiff(with(colour(8, 4, {EXTRASAMPLE_ASSOCALPHA}),
                      [](fixture& f) {
                        f.tile_width = 16, f.tile_height = 16, f.compression = COMPRESSION_LZW,
                        f.orientation = 7;
                      })),
      handmade(grey_tags(16, 16, COMPRESSION_LZW), bytes(64, 0xFF)),
      handmade(grey_tags(16, 16, COMPRESSION_ADOBE_DEFLATE), bytes(64, 0x33)),
      garbage,
  };
  std::vector<outcome> alone;
  // The reference results, made before a thread exists. The threads only read files and alone, so
  // neither needs a lock.
  for (const bytes& file : files) alone.push_back(run(file));
  std::atomic<int> differing{0};
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (std::size_t round = 0; round < 30; ++round) {
        // Each thread starts at a different place in the six files and moves on by one, so in 30
        // rounds it reads each file five times while the others are mostly busy with different
        // ones. Good files and broken ones overlap that way.
        const std::size_t i = (t + round) % files.size();
        if (!(run(files[i]) == alone[i])) ++differing;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(differing, 0);
  // The LZW and the Deflate failure must have different texts; if they were the same, a message
  // that ended up with the wrong thread would go unseen above.
  EXPECT_NE(alone[3].failure.text(), alone[4].failure.text());
}

// A tag the library does not know makes it warn: the warning is dropped, the image read.
TEST(TiffReader, DropsWarnings) {
  std::vector<entry> tags = grey_tags(4, 2);
  tags.push_back({65000, 7});
  testing::internal::CaptureStderr();
  const decoded got = decode(handmade(tags, {0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(got.rows, (rows_of{{0, 1, 2, 3}, {4, 5, 6, 7}}));
}

// ---------------------------------------------------------------------------------------------
// Writing

bitmap make_bitmap(int width, int height, int foreground, int background) {
  bitmap b;
  EXPECT_TRUE(b.init(width, height, static_cast<std::uint8_t>(background)));
  b.foreground = foreground, b.background = background;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      if ((x * 7 + y * 3) % 5 == 0) b.row(y)[x] = static_cast<std::uint8_t>(foreground);
      // Comes second on purpose of the result: where both patterns meet, as at (0, 0), the pixel
      // ends as 200 and counts as paper. (5, 0) meets just the first and stays ink.
      if ((x + y) % 11 == 0) b.row(y)[x] = 200;  // a third colour: paper
    }
  }
  return b;
}

TEST(TiffWriter, WritesGroup4InkThatReadsBack) {
  const bitmap pixels = make_bitmap(21, 9, 3, 7);
  result<bytes> file = encode_tiff(pixels, output_traits{image_format::tiff, {}, white, black, {}});
  ASSERT_TRUE(file.ok()) << said(file.failure());
  const decoded got = decode(*file);
  rows_of wanted(9, bytes(21));
  for (int y = 0; y < 9; ++y) {
    for (int x = 0; x < 21; ++x) {
      wanted[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)] = pixels.row(y)[x] == 3 ? 0 : 255;
    }
  }
  EXPECT_EQ(got.rows, wanted);
  EXPECT_EQ(got.description.density, resolution{});

  memory m{*file};
  handle tif = open_memory(m, "r");
  ASSERT_TRUE(tif);
  std::uint16_t compression = 0, photometric = 9, bits = 0, samples = 0, fill_order = 0, planar = 0;
  std::uint32_t rows_per_strip = 0;
  TIFFGetField(tif.get(), TIFFTAG_COMPRESSION, &compression);
  TIFFGetField(tif.get(), TIFFTAG_PHOTOMETRIC, &photometric);
  TIFFGetField(tif.get(), TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetField(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetField(tif.get(), TIFFTAG_FILLORDER, &fill_order);
  TIFFGetField(tif.get(), TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetField(tif.get(), TIFFTAG_ROWSPERSTRIP, &rows_per_strip);
  EXPECT_EQ(compression, COMPRESSION_CCITTFAX4);
  EXPECT_EQ(photometric, PHOTOMETRIC_MINISWHITE);
  EXPECT_EQ(bits, 1);
  EXPECT_EQ(samples, 1);
  EXPECT_EQ(fill_order, FILLORDER_MSB2LSB);
  EXPECT_EQ(planar, PLANARCONFIG_CONTIG);
  EXPECT_EQ(rows_per_strip, 9u);
  EXPECT_EQ(TIFFNumberOfStrips(tif.get()), 1u);
  float x = 0;
  EXPECT_FALSE(TIFFGetField(tif.get(), TIFFTAG_XRESOLUTION, &x));
}

TEST(TiffWriter, WritesTheResolution) {
  struct density_case {
    resolution density;
    float x, y;
    std::uint16_t unit;
    resolution read;
  };
  const density_case cases[] = {
      {{resolution::unit::inch, 300, 150}, 300, 150, RESUNIT_INCH, {resolution::unit::inch, 300, 150}},
      {{resolution::unit::centimetre, 118.5, 59.25},
       118.5f,
       59.25f,
       RESUNIT_CENTIMETER,
       {resolution::unit::centimetre, 118.5, 59.25}},
      {{resolution::unit::metre, 11850, 5925},
       118.5f,
       59.25f,
       RESUNIT_CENTIMETER,
       {resolution::unit::centimetre, 118.5, 59.25}},
      {{resolution::unit::aspect, 2, 1}, 2, 1, RESUNIT_NONE, {resolution::unit::aspect, 2, 1}},
  };
  const bitmap pixels = make_bitmap(5, 4, 1, 0);
  for (const density_case& c : cases) {
    result<bytes> file = encode_tiff(pixels, output_traits{image_format::tiff, {}, white, black, c.density});
    ASSERT_TRUE(file.ok()) << said(file.failure());
    memory m{*file};
    handle tif = open_memory(m, "r");
    ASSERT_TRUE(tif);
    float x = 0, y = 0;
    std::uint16_t unit = 0;
    EXPECT_TRUE(TIFFGetField(tif.get(), TIFFTAG_XRESOLUTION, &x));
    EXPECT_TRUE(TIFFGetField(tif.get(), TIFFTAG_YRESOLUTION, &y));
    EXPECT_TRUE(TIFFGetField(tif.get(), TIFFTAG_RESOLUTIONUNIT, &unit));
    EXPECT_EQ(x, c.x);
    EXPECT_EQ(y, c.y);
    EXPECT_EQ(unit, c.unit);
    EXPECT_EQ(decode(*file).description.density, c.read);
  }
}

TEST(TiffWriter, RefusesAnImageWithoutPixels) {
  const result<bytes> file = encode_tiff(bitmap{}, output_traits{image_format::tiff, {}, white, black, {}});
  ASSERT_FALSE(file.ok());
  EXPECT_EQ(file.failure().code(), errc::no_pixels);
  EXPECT_EQ(file.failure().format(), image_format::tiff);
}

}  // namespace
