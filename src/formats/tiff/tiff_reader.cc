// The TIFF reader, through libtiff (loaded when first needed, tiff_library.h): the first image of a
// file read from memory (tiff_memory_io.h), block row by block row.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>

#include "format_library.h"
#include "source_image.h"
#include "tiff_library.h"
#include "tiff_memory_io.h"

namespace quarvel {
namespace {

// One handle over the file, with what it said. Never moved: the handle refers to both.
struct session {
  memory_file file;
  library_messages messages;
  tiff_handle tif;
};

result<std::unique_ptr<session>> open_session(std::span<const std::uint8_t> bytes) {
  if (libtiff() == nullptr) return library_unavailable(libtiff_loader(), image_format::tiff);
  auto opened = std::make_unique<session>();
  opened->file.bytes = bytes;
  opened->tif = open_memory(opened->file, opened->messages);
  if (!opened->tif) {
    return tiff_error(errc::decoder_failed, opened->messages.text("not a readable TIFF file"));
  }
  return opened;
}

// JPEG's YCbCr as RGB: the codec converts, and sizes strips and tiles accordingly.
error convert_to_rgb(session& opened) {
  if (libtiff()->SetField(opened.tif.get(), TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB)) return {};
  return tiff_error(errc::decoder_failed, opened.messages.text("no conversion from YCbCr"));
}

enum class tone : std::uint8_t { min_is_white, min_is_black, colour, palette };

// How the first image's samples are stored, judged once when the file is opened.
struct tiff_layout {
  std::uint32_t width = 0, height = 0;  // as stored, before the orientation
  int bits = 0;
  int samples_per_pixel = 0;
  bool planar = false;  // a plane of each sample, read separately
  tone kind = tone::min_is_black;
  int channels = 1;                // 1 grey or index, 2 grey and alpha, 3 RGB, 4 RGB and alpha
  std::array<int, 4> sample_of{};  // the sample each channel is
  bool premultiplied = false;      // alpha associated with the colour
  int orientation = ORIENTATION_TOPLEFT;
  bool jpeg_as_rgb = false;
  // Blocks are strips (as wide as the image) or tiles; a block row is one of them across each plane.
  bool tiled = false;
  std::uint32_t block_width = 0, block_height = 0;
  std::uint32_t blocks_across = 1;
  std::uint64_t block_line_bytes = 0;  // one row of one block in one plane

  bool transposed() const { return orientation >= ORIENTATION_LEFTTOP; }
  bool bottom_up() const { return orientation == ORIENTATION_BOTRIGHT || orientation == ORIENTATION_BOTLEFT; }
  bool mirrored() const { return orientation == ORIENTATION_TOPRIGHT || orientation == ORIENTATION_BOTRIGHT; }
  int planes_read() const { return planar ? channels : 1; }
  std::uint32_t rows_of_block(std::uint32_t block) const {
    return std::min(block_height, height - block * block_height);
  }
};

// a * b, or false when it overflows.
bool multiply(std::uint64_t& a, std::uint64_t b) { return !__builtin_mul_overflow(a, b, &a); }

std::string photometric_name(std::uint16_t photometric) {
  const char* name = nullptr;
  switch (photometric) {
    case PHOTOMETRIC_MASK: name = "transparency mask"; break;
    case PHOTOMETRIC_SEPARATED: name = "separated"; break;
    case PHOTOMETRIC_YCBCR: name = "YCbCr"; break;
    case PHOTOMETRIC_CIELAB: name = "CIE L*a*b*"; break;
    case PHOTOMETRIC_ICCLAB: name = "ICC L*a*b*"; break;
    case PHOTOMETRIC_ITULAB: name = "ITU L*a*b*"; break;
    case PHOTOMETRIC_CFA: name = "colour filter array"; break;
    case PHOTOMETRIC_LOGL: name = "LogL"; break;
    case PHOTOMETRIC_LOGLUV: name = "LogLuv"; break;
    default: break;
  }
  std::string text = "photometric interpretation " + std::to_string(photometric);
  return name != nullptr ? text + " (" + name + ")" : text;
}

std::string sample_format_name(std::uint16_t format) {
  std::string text = "sample format " + std::to_string(format);
  switch (format) {
    case SAMPLEFORMAT_INT: return text + " (signed integer)";
    case SAMPLEFORMAT_IEEEFP: return text + " (floating point)";
    case SAMPLEFORMAT_VOID: return text + " (untyped)";
    default: return text;
  }
}

// The samples' meaning: tone, channels and alpha.
error judge_samples(TIFF* tif, tiff_layout& layout) {
  std::uint16_t photometric = 0, bits = 0, samples = 0, format = 0, planar = 0;
  if (!libtiff()->GetField(tif, TIFFTAG_PHOTOMETRIC, &photometric)) {
    return tiff_error(errc::unsupported_image, "no photometric interpretation");
  }
  libtiff()->GetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  libtiff()->GetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
  libtiff()->GetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
  libtiff()->GetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  std::uint16_t compression = COMPRESSION_NONE;
  libtiff()->GetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);

  int colours = 1;
  switch (photometric) {
    case PHOTOMETRIC_MINISWHITE: layout.kind = tone::min_is_white; break;
    case PHOTOMETRIC_MINISBLACK: layout.kind = tone::min_is_black; break;
    case PHOTOMETRIC_PALETTE: layout.kind = tone::palette; break;
    case PHOTOMETRIC_YCBCR:
      // Only the JPEG codec converts, and only samples interleaved.
      if (compression != COMPRESSION_JPEG || planar == PLANARCONFIG_SEPARATE) {
        return tiff_error(errc::unsupported_image, photometric_name(photometric));
      }
      layout.jpeg_as_rgb = true;
      layout.kind = tone::colour;
      colours = 3;
      break;
    case PHOTOMETRIC_RGB:
      layout.kind = tone::colour;
      colours = 3;
      break;
    default: return tiff_error(errc::unsupported_image, photometric_name(photometric));
  }
  if (format != SAMPLEFORMAT_UINT) return tiff_error(errc::unsupported_image, sample_format_name(format));
  if (bits < 1 || bits > 16) {
    return tiff_error(errc::unsupported_image, std::to_string(bits) + " bits per sample");
  }
  if (layout.kind == tone::palette && bits > 8) {
    return tiff_error(errc::unsupported_image, "palette of " + std::to_string(bits) + " bits per sample");
  }
  if (samples < colours) {
    return tiff_error(errc::unsupported_image, "RGB in " + std::to_string(samples) + " samples per pixel");
  }
  layout.bits = bits;
  layout.samples_per_pixel = samples;
  layout.planar = planar == PLANARCONFIG_SEPARATE && samples > 1;
  layout.channels = colours;
  for (int c = 0; c < colours; ++c) layout.sample_of[static_cast<std::size_t>(c)] = c;

  // The first extra sample that is alpha; the others are ignored.
  std::uint16_t extras = 0;
  const std::uint16_t* extra_kinds = nullptr;
  if (libtiff()->GetField(tif, TIFFTAG_EXTRASAMPLES, &extras, &extra_kinds)) {
    const int present = std::min(int{extras}, samples - colours);
    for (int i = 0; i < present; ++i) {
      const std::uint16_t kind = extra_kinds[i];
      if (kind != EXTRASAMPLE_ASSOCALPHA && kind != EXTRASAMPLE_UNASSALPHA) continue;
      if (layout.kind == tone::palette) return tiff_error(errc::unsupported_image, "alpha with a palette");
      layout.sample_of[static_cast<std::size_t>(colours)] = colours + i;
      layout.channels = colours + 1;
      layout.premultiplied = kind == EXTRASAMPLE_ASSOCALPHA;
      break;
    }
  }
  return {};
}

// Strips or tiles: their size, and a bound on the padding of tiles wider than the image.
error judge_blocks(TIFF* tif, tiff_layout& layout) {
  const int samples_in_plane = layout.planar ? 1 : layout.samples_per_pixel;
  layout.tiled = libtiff()->IsTiled(tif) != 0;
  std::uint32_t tile_width = 0, tile_height = 0;
  if (layout.tiled) {
    libtiff()->GetField(tif, TIFFTAG_TILEWIDTH, &tile_width);
    libtiff()->GetField(tif, TIFFTAG_TILELENGTH, &tile_height);
    if (tile_width == 0 || tile_height == 0) return tiff_error(errc::decoder_failed, "tiles without pixels");
    layout.block_width = tile_width;
    layout.block_height = tile_height;
    layout.blocks_across = (layout.width - 1) / layout.block_width + 1;
  } else {
    std::uint32_t rows_per_strip = 0;
    libtiff()->GetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rows_per_strip);
    layout.block_width = layout.width;
    layout.block_height = rows_per_strip == 0 ? layout.height : rows_per_strip;
  }
  layout.block_height = std::min(layout.block_height, layout.height);

  // A block row may decode to 16 bytes for each of the image's pixels in it (RGBA at 16 bits, and
  // tiles' padding up to as much again), or to 64 MiB: beyond that, many samples to a pixel or tiles
  // far wider than the image would have a small file take memory out of all proportion to the image.
  constexpr std::uint64_t bytes_per_pixel = 16, allowance = std::uint64_t{64} << 20;
  std::uint64_t line_bits = layout.block_width;
  const bool line_fits = multiply(line_bits, static_cast<std::uint64_t>(samples_in_plane * layout.bits));
  layout.block_line_bytes = (line_bits + 7) / 8;
  std::uint64_t block_bytes = layout.block_line_bytes;
  const bool fits = line_fits && multiply(block_bytes, layout.blocks_across) &&
                    multiply(block_bytes, layout.block_height) &&
                    multiply(block_bytes, static_cast<std::uint64_t>(layout.planes_read()));
  // No overflow: the image has at most 2^32 pixels.
  const std::uint64_t image_bytes = bytes_per_pixel * layout.width * layout.block_height;
  if (!fits || block_bytes > std::max(allowance, image_bytes)) {
    return tiff_error(errc::unsupported_image,
                      layout.tiled
                          ? "tiles of " + std::to_string(tile_width) + " x " + std::to_string(tile_height) +
                                " pixels for an image " + std::to_string(layout.width) + " pixels wide"
                          : std::to_string(layout.samples_per_pixel) + " samples per pixel");
  }
  return {};
}

resolution density_of(TIFF* tif) {
  float x = 0, y = 0;
  std::uint16_t unit = RESUNIT_INCH;
  if (!libtiff()->GetField(tif, TIFFTAG_XRESOLUTION, &x) || !libtiff()->GetField(tif, TIFFTAG_YRESOLUTION, &y) ||
      !std::isfinite(x) || !std::isfinite(y) || x <= 0 || y <= 0) {
    return {};
  }
  libtiff()->GetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);  // inch unless said
  switch (unit) {
    case RESUNIT_NONE: return {resolution::unit::aspect, x, y};
    case RESUNIT_INCH: return {resolution::unit::inch, x, y};
    case RESUNIT_CENTIMETER: return {resolution::unit::centimetre, x, y};
    default: return {};
  }
}

std::vector<rgba> palette_of(TIFF* tif, int bits) {
  std::vector<rgba> colours(256);  // entries past the file's palette are opaque black
  std::uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
  if (libtiff()->GetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue)) {
    for (std::size_t i = 0; i < std::size_t{1} << bits; ++i) {
      colours[i] = {static_cast<std::uint8_t>(red[i] >> 8), static_cast<std::uint8_t>(green[i] >> 8),
                    static_cast<std::uint8_t>(blue[i] >> 8), 255};
    }
  }
  return colours;
}

// `count` samples of a row from sample `first` on, `stride` apart, each to out[i * out_stride]:
// brought to 8 bits, or as they are (palette indices). Samples are packed from the most significant
// bit; 16-bit ones are in the machine's order, as the library swaps them. Reads up to two bytes past
// the last sample's.
void unpack(const std::uint8_t* row, int bits, std::uint64_t first, std::uint64_t stride, std::uint64_t count,
            bool to_8, std::uint8_t* out, int out_stride) {
  const auto step = static_cast<std::size_t>(out_stride);
  if (bits == 8) {
    for (std::uint64_t i = 0; i < count; ++i, out += step) *out = row[first + i * stride];
    return;
  }
  if (bits == 16) {
    for (std::uint64_t i = 0; i < count; ++i, out += step) {
      std::uint16_t sample = 0;
      std::memcpy(&sample, row + 2 * (first + i * stride), 2);
      *out = static_cast<std::uint8_t>(sample >> 8);
    }
    return;
  }
  if (bits == 1) {  // bilevel, the common case: whole bytes at a time where they line up
    const std::uint8_t one = to_8 ? 255 : 1;
    std::uint64_t i = 0;
    if (stride == 1 && first % 8 == 0 && out_stride == 1) {
      for (const std::uint8_t* in = row + first / 8; i + 8 <= count; i += 8, ++in) {
        for (int b = 7; b >= 0; --b) *out++ = (*in >> b & 1) != 0 ? one : 0;
      }
    }
    for (; i < count; ++i, out += step) {
      const std::uint64_t bit = first + i * stride;
      *out = (row[bit / 8] >> (7 - bit % 8) & 1) != 0 ? one : 0;
    }
    return;
  }
  const unsigned mask = (1u << bits) - 1;
  for (std::uint64_t i = 0; i < count; ++i, out += step) {
    const std::uint64_t bit = (first + i * stride) * static_cast<std::uint64_t>(bits);
    const std::uint8_t* at = row + bit / 8;
    const unsigned window = unsigned{at[0]} << 16 | unsigned{at[1]} << 8 | at[2];
    const unsigned sample = window >> (24 - bit % 8 - static_cast<unsigned>(bits)) & mask;
    *out = to_8 ? to_8_bits(sample, bits) : static_cast<std::uint8_t>(sample);
  }
}

class tiff_rows final : public packed_row_decoder {
 public:
  tiff_rows(const tiff_layout& layout, std::unique_ptr<session> opened,
            std::vector<std::unique_ptr<std::uint8_t[]>> planes, std::vector<std::uint8_t> samples)
      : layout_(layout),
        session_(std::move(opened)),
        planes_(std::move(planes)),
        samples_(std::move(samples)) {}

  // One-bit rows as they are stored (the description's `packed` says when that is the image's row).
  error next_packed(std::uint8_t* bits) override {
    if (!failure_.ok()) return failure_;
    const std::uint32_t y = layout_.bottom_up() ? layout_.height - 1 - row_ : row_;
    failure_ = stored_bits(y, bits);
    ++row_;
    return failure_;
  }

  std::uint8_t first_alpha() const override { return first_alpha_; }

  error next(std::uint8_t* values) override {
    if (!failure_.ok()) return failure_;
    if (layout_.transposed()) {
      failure_ = next_transposed(values);
    } else {
      const std::uint32_t y = layout_.bottom_up() ? layout_.height - 1 - row_ : row_;
      failure_ = stored_row(y, values);
      if (layout_.mirrored()) std::reverse(values, values + layout_.width);
      const bool alpha = layout_.channels == 2 || layout_.channels == 4;  // a colour and its alpha
      if (row_ == 0 && failure_.ok() && alpha) {
        const std::size_t first = layout_.mirrored() ? layout_.width - 1 : 0;
        const auto channels = static_cast<std::size_t>(layout_.channels);
        first_alpha_ = samples_[first * channels + channels - 1];
      }
    }
    ++row_;
    return failure_;
  }

 private:
  // Orientations 5 to 8 turn stored columns into rows: the one case that holds the whole raster,
  // decoded once, from which each row is gathered.
  error next_transposed(std::uint8_t* values) {
    const std::uint64_t width = layout_.width, height = layout_.height;
    if (!raster_) {
      raster_.reset(new (std::nothrow) std::uint8_t[width * height]);
      if (!raster_) return tiff_error(errc::source_no_memory);
      for (std::uint32_t y = 0; y < layout_.height; ++y) {
        if (error failed = stored_row(y, raster_.get() + y * width); !failed.ok()) return failed;
      }
    }
    // Row r of the result is stored column r (5, 6) or width - 1 - r (7, 8), from the stored top
    // (5, 8) or bottom (6, 7).
    const bool from_right =
        layout_.orientation == ORIENTATION_RIGHTBOT || layout_.orientation == ORIENTATION_LEFTBOT;
    const bool from_bottom =
        layout_.orientation == ORIENTATION_RIGHTTOP || layout_.orientation == ORIENTATION_RIGHTBOT;
    const std::uint8_t* column = raster_.get() + (from_right ? width - 1 - row_ : row_);
    for (std::uint64_t c = 0; c < height; ++c) values[c] = column[(from_bottom ? height - 1 - c : c) * width];
    return {};
  }

  // The block row that holds stored row y, decoded; the row's place in it.
  error load_row(std::uint32_t y, std::uint64_t& rows, std::uint64_t& r) {
    const std::uint32_t block = y / layout_.block_height;
    if (block != loaded_) {
      if (error failed = load(block); !failed.ok()) return failed;
      loaded_ = block;
    }
    rows = layout_.rows_of_block(block);
    r = y - std::uint64_t{block} * layout_.block_height;
    return {};
  }

  // Stored row y's bits, of a 1-bit image of one sample: each block's row bytes in place (tiles
  // are multiples of 16 pixels wide, so each begins on a byte).
  error stored_bits(std::uint32_t y, std::uint8_t* bits) {
    std::uint64_t rows = 0, r = 0;
    if (error failed = load_row(y, rows, r); !failed.ok()) return failed;
    const std::uint64_t row_bytes = (std::uint64_t{layout_.width} + 7) / 8;
    for (std::uint32_t t = 0; t < layout_.blocks_across; ++t) {
      const std::uint64_t at = std::uint64_t{t} * layout_.block_width / 8;
      const std::uint8_t* row = planes_[0].get() + (t * rows + r) * layout_.block_line_bytes;
      std::memcpy(bits + at, row, static_cast<std::size_t>(std::min(layout_.block_line_bytes, row_bytes - at)));
    }
    return {};
  }

  // Stored row y's values, left to right as stored.
  error stored_row(std::uint32_t y, std::uint8_t* values) {
    std::uint64_t rows = 0, r = 0;
    if (error failed = load_row(y, rows, r); !failed.ok()) return failed;
    const auto channels = static_cast<std::size_t>(layout_.channels);
    std::uint8_t* samples = channels == 1 ? values : samples_.data();
    for (std::uint32_t t = 0; t < layout_.blocks_across; ++t) {
      const std::uint64_t x0 = std::uint64_t{t} * layout_.block_width;
      const std::uint64_t count = std::min<std::uint64_t>(layout_.block_width, layout_.width - x0);
      for (std::size_t c = 0; c < channels; ++c) {
        const std::uint8_t* row =
            planes_[layout_.planar ? c : 0].get() + (t * rows + r) * layout_.block_line_bytes;
        const auto sample = static_cast<std::uint64_t>(layout_.sample_of[c]);
        const auto stride = static_cast<std::uint64_t>(layout_.samples_per_pixel);
        unpack(row, layout_.bits, layout_.planar ? 0 : sample, layout_.planar ? 1 : stride, count,
               layout_.kind != tone::palette, samples + x0 * channels + c, layout_.channels);
      }
    }
    if (layout_.premultiplied) unpremultiply(samples);
    if (layout_.kind == tone::min_is_white) {
      for (std::uint32_t x = 0; x < layout_.width; ++x) {
        samples[x * channels] = static_cast<std::uint8_t>(255 - samples[x * channels]);
      }
    }
    if (channels > 1) lightness_of_samples(samples, layout_.channels, layout_.width, values);
    return {};
  }

  void unpremultiply(std::uint8_t* samples) const {
    const auto channels = static_cast<std::size_t>(layout_.channels);
    for (std::uint32_t x = 0; x < layout_.width; ++x, samples += channels) {
      const unsigned alpha = samples[channels - 1];
      for (std::size_t c = 0; c + 1 < channels; ++c) {
        // Under no alpha the colour is not seen: over white it is white whatever it is.
        samples[c] = alpha == 0
                         ? 0
                         : static_cast<std::uint8_t>(std::min(255u, (samples[c] * 255u + alpha / 2) / alpha));
      }
    }
  }

  // Decodes block row `block` of every plane read.
  error load(std::uint32_t block) {
    TIFF* tif = session_->tif.get();
    const std::uint32_t y0 = block * layout_.block_height;
    const std::uint64_t rows = layout_.rows_of_block(block);
    const auto wanted = static_cast<tmsize_t>(rows * layout_.block_line_bytes);
    for (std::size_t p = 0; p < planes_.size(); ++p) {
      const auto plane = static_cast<std::uint16_t>(layout_.planar ? layout_.sample_of[p] : 0);
      for (std::uint32_t t = 0; t < layout_.blocks_across; ++t) {
        const std::uint32_t strile = layout_.tiled
                                         ? libtiff()->ComputeTile(tif, t * layout_.block_width, y0, 0, plane)
                                         : libtiff()->ComputeStrip(tif, y0, plane);
        const std::uint64_t offset = libtiff()->GetStrileOffset(tif, strile);
        const std::uint64_t bytes = libtiff()->GetStrileByteCount(tif, strile);
        const std::uint64_t size = session_->file.bytes.size();
        if (bytes > size || offset > size - bytes) return tiff_error(errc::data_ends_early);

        std::uint8_t* into = planes_[p].get() + t * rows * layout_.block_line_bytes;
        // A codec may stop early without failing: what it leaves is zeros, not the block before.
        std::memset(into, 0, static_cast<std::size_t>(wanted));
        session_->messages.clear();
        // Only the block's rows within the image: the library decodes whole rows up to `wanted`.
        const tmsize_t got = layout_.tiled ? libtiff()->ReadEncodedTile(tif, strile, into, wanted)
                                           : libtiff()->ReadEncodedStrip(tif, strile, into, wanted);
        if (got != wanted) {
          return tiff_error(errc::decoder_failed,
                            session_->messages.text(got < 0 ? "a block that does not decode"
                                                            : "a block shorter than its rows"));
        }
        if (session_->messages.ended_early) return tiff_error(errc::data_ends_early);
      }
    }
    return {};
  }

  tiff_layout layout_;
  std::unique_ptr<session> session_;
  std::vector<std::unique_ptr<std::uint8_t[]>> planes_;  // a block row of each plane read
  std::vector<std::uint8_t> samples_;                    // a row of 8-bit samples, channels interleaved
  std::unique_ptr<std::uint8_t[]> raster_;
  std::uint32_t loaded_ = std::numeric_limits<std::uint32_t>::max();
  std::uint32_t row_ = 0;
  error failure_;
  std::uint8_t first_alpha_ = 255;  // left opaque for a turned image (5 to 8)
};

class tiff_image final : public source_image {
 public:
  tiff_image(std::span<const std::uint8_t> file, const tiff_layout& layout, source_description description)
      : file_(file), layout_(layout) {
    description_ = std::move(description);
  }

  result<std::unique_ptr<row_decoder>> rows() const override {
    result<std::unique_ptr<session>> opened = open_session(file_);
    if (!opened.ok()) return opened.failure();
    if (layout_.jpeg_as_rgb) {
      if (error failed = convert_to_rgb(**opened); !failed.ok()) return failed;
    }
    // Two bytes to spare past the last row, which unpack() may read.
    const std::uint64_t block_bytes =
        layout_.blocks_across * std::uint64_t{layout_.block_height} * layout_.block_line_bytes;
    std::vector<std::unique_ptr<std::uint8_t[]>> planes;
    for (int p = 0; p < layout_.planes_read(); ++p) {
      planes.emplace_back(new (std::nothrow) std::uint8_t[block_bytes + 2]);
      if (!planes.back()) return tiff_error(errc::source_no_memory);
      planes.back()[block_bytes] = planes.back()[block_bytes + 1] = 0;
    }
    std::vector<std::uint8_t> samples;
    if (layout_.channels > 1) {
      samples.resize(std::size_t{layout_.width} * static_cast<std::size_t>(layout_.channels));
    }
    return std::unique_ptr<row_decoder>(
        std::make_unique<tiff_rows>(layout_, std::move(*opened), std::move(planes), std::move(samples)));
  }

 private:
  std::span<const std::uint8_t> file_;
  tiff_layout layout_;
};

}  // namespace

result<std::unique_ptr<source_image>> open_tiff(std::span<const std::uint8_t> file) {
  result<std::unique_ptr<session>> opened = open_session(file);
  if (!opened.ok()) return opened.failure();
  TIFF* tif = (*opened)->tif.get();

  tiff_layout layout;
  libtiff()->GetField(tif, TIFFTAG_IMAGEWIDTH, &layout.width);
  libtiff()->GetField(tif, TIFFTAG_IMAGELENGTH, &layout.height);
  std::uint16_t orientation = ORIENTATION_TOPLEFT;
  libtiff()->GetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
  if (orientation >= ORIENTATION_TOPLEFT && orientation <= ORIENTATION_LEFTBOT) {
    layout.orientation = orientation;
  }

  source_description description;
  description.format = image_format::tiff;
  const std::int64_t width = layout.transposed() ? layout.height : layout.width;
  const std::int64_t height = layout.transposed() ? layout.width : layout.height;
  if (error too_large = check_source_size(width, height); !too_large.ok()) {
    return std::move(too_large).about(image_format::tiff);
  }
  description.width = static_cast<int>(width);
  description.height = static_cast<int>(height);

  if (error refused = judge_samples(tif, layout); !refused.ok()) return refused;
  if (layout.jpeg_as_rgb) {
    if (error failed = convert_to_rgb(**opened); !failed.ok()) return failed;
  }
  if (error refused = judge_blocks(tif, layout); !refused.ok()) return refused;

  description.palette = layout.kind == tone::palette;
  if (description.palette) description.colours = palette_of(tif, layout.bits);
  description.density = density_of(tif);
  description.costly = true;
  // One-bit rows of one sample, neither turned nor mirrored, are handed out as they are stored.
  description.packed = layout.bits == 1 && layout.samples_per_pixel == 1 && !layout.transposed() &&
                       !layout.mirrored() && (!layout.tiled || layout.block_width % 8 == 0);
  description.bit_values = layout.kind == tone::palette        ? std::array<std::uint8_t, 2>{0, 1}
                           : layout.kind == tone::min_is_white ? std::array<std::uint8_t, 2>{255, 0}
                                                               : std::array<std::uint8_t, 2>{0, 255};
  return std::unique_ptr<source_image>(std::make_unique<tiff_image>(file, layout, std::move(description)));
}

}  // namespace quarvel
