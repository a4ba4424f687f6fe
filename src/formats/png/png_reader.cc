// The PNG reader, through libspng (loaded when first needed, png_library.h): it judges the header,
// palette, transparency and resolution at open and decodes the rows one at a time from the file's
// own samples (SPNG_FMT_RAW), bringing them to lightness itself so that every format rounds alike.
// gAMA, sBIT and iCCP are not applied: there is no colour management.
//
// libspng reports through return codes only (it prints nothing) and keeps all its state in its
// context: the opening and every decoder have a context of their own, so decoders of one image or of
// many run side by side.
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <utility>

#include "format_library.h"
#include "png_library.h"
#include "source_image.h"

namespace quarvel {
namespace {

// The most bytes libspng keeps of one ancillary chunk (an iCCP profile or a zTXt text, decompressed)
// and of all it keeps: beyond them it refuses the file, so that a hostile file can take no more than
// this besides its rows.
constexpr std::size_t chunk_size_limit = std::size_t{16} << 20;
constexpr std::size_t chunk_cache_limit = std::size_t{32} << 20;

// The signature and the IHDR chunk: length, type, 13 bytes of fields and the checksum.
constexpr std::size_t header_bytes = 8 + 4 + 4 + 13 + 4;

error read_failure(int code) {
  switch (code) {
    case SPNG_EMEM:
      return error(errc::source_no_memory).about(image_format::png);
    case SPNG_IO_EOF:           // the file stops
    case SPNG_EIDAT_TOO_SHORT:  // the image data stops: its stream ends, or the IDAT chunks do
      return error(errc::data_ends_early).about(image_format::png);
    default:
      return error(errc::decoder_failed, {}, 0, libspng()->strerror(code)).about(image_format::png);
  }
}

// A context over `file` that takes no more than the limits; its reading starts at the first call
// that needs it.
result<context> reader_over(std::span<const std::uint8_t> file) {
  if (libspng() == nullptr) return library_unavailable(libspng_loader(), image_format::png);
  context ctx(libspng()->ctx_new(0));
  if (!ctx) return error(errc::source_no_memory).about(image_format::png);
  constexpr auto largest_side = static_cast<std::uint32_t>(std::numeric_limits<int>::max());
  int code = libspng()->set_image_limits(ctx.get(), largest_side, largest_side);
  if (code == 0) code = libspng()->set_chunk_limits(ctx.get(), chunk_size_limit, chunk_cache_limit);
  if (code == 0) code = libspng()->set_png_buffer(ctx.get(), file.data(), file.size());
  if (code != 0) return read_failure(code);
  return ctx;
}

// The i-th sample of a scanline as the file holds it: 16-bit samples big-endian, 1, 2 and 4-bit
// samples packed from the high bits.
unsigned sample_at(const std::uint8_t* scanline, std::size_t i, int depth) {
  switch (depth) {
    case 16:
      return unsigned{scanline[2 * i]} << 8 | scanline[2 * i + 1];
    case 8:
      return scanline[i];
    default: {
      const std::size_t per_byte = 8 / static_cast<std::size_t>(depth);
      const auto shift = static_cast<unsigned>(8 - depth) - static_cast<unsigned>(depth) * (i % per_byte);
      return (unsigned{scanline[i / per_byte]} >> shift) & ((1u << depth) - 1);
    }
  }
}

struct png_layout {
  int width = 0;
  int height = 0;
  int depth = 0;
  int channels = 0;  // 1 grey or palette, 2 grey and alpha, 3 RGB, 4 RGBA
  bool palette = false;
  bool interlaced = false;
  // The tRNS colour key of a grey (one sample) or RGB image, at the file's depth: its pixels are
  // transparent.
  std::optional<std::array<unsigned, 3>> key;

  std::size_t scanline_bytes() const {
    return (static_cast<std::size_t>(width) * static_cast<std::size_t>(channels * depth) + 7) / 8;
  }
  // The 8-bit samples of a pixel as lightness_of_samples takes them: an alpha after the colour's
  // where there is a key.
  int samples_per_pixel() const { return key ? channels + 1 : channels; }

  // The alpha of a scanline's first pixel: its alpha sample, or 0 where it matches the key.
  std::uint8_t first_alpha(const std::uint8_t* scanline) const {
    if (palette) return 255;
    if (channels == 2 || channels == 4) {
      return to_8_bits(sample_at(scanline, static_cast<std::size_t>(channels - 1), depth), depth);
    }
    if (!key) return 255;
    for (std::size_t c = 0; c < static_cast<std::size_t>(channels); ++c) {
      if (sample_at(scanline, c, depth) != (*key)[c]) return 255;
    }
    return 0;
  }

  // The values of a scanline of `pixels` pixels: palette indices, or lightness. `samples` holds
  // samples_per_pixel() bytes for each pixel.
  void values(const std::uint8_t* scanline, std::size_t pixels, std::uint8_t* samples, std::uint8_t* out) const {
    if (palette) {
      for (std::size_t x = 0; x < pixels; ++x) out[x] = static_cast<std::uint8_t>(sample_at(scanline, x, depth));
      return;
    }
    if (depth == 8 && !key) {  // the file's samples are already what lightness takes
      lightness_of_samples(scanline, channels, static_cast<std::int64_t>(pixels), out);
      return;
    }
    const auto per_pixel = static_cast<std::size_t>(channels);
    std::uint8_t* pixel = samples;
    for (std::size_t x = 0; x < pixels; ++x) {
      bool keyed = key.has_value();
      for (std::size_t c = 0; c < per_pixel; ++c) {
        const unsigned sample = sample_at(scanline, x * per_pixel + c, depth);
        keyed = keyed && sample == (*key)[c];
        *pixel++ = to_8_bits(sample, depth);
      }
      if (key) *pixel++ = keyed ? 0 : 255;
    }
    lightness_of_samples(samples, samples_per_pixel(), static_cast<std::int64_t>(pixels), out);
  }
};

// Decodes the next scanline into `out`: 0, SPNG_EOI for the last one, or libspng's error. After the
// last, the chunks that follow the image data are read too, so that the last IDAT's checksum is
// checked and a file that stops there is found.
int next_scanline(spng_ctx* ctx, std::uint8_t* out, std::size_t bytes) {
  const int code = libspng()->decode_scanline(ctx, out, bytes);
  if (code != SPNG_EOI) return code;
  const int after = libspng()->decode_chunks(ctx);
  return after != 0 ? after : SPNG_EOI;
}

// A non-interlaced image, a scanline to each row; a 1-bit one's scanlines are its packed rows.
class scanline_rows final : public packed_row_decoder {
 public:
  scanline_rows(context ctx, const png_layout& layout, std::unique_ptr<std::uint8_t[]> scanline,
                std::unique_ptr<std::uint8_t[]> samples)
      : ctx_(std::move(ctx)), layout_(layout), scanline_(std::move(scanline)), samples_(std::move(samples)) {}

  error next(std::uint8_t* values) override {
    if (error failed = decode(scanline_.get()); !failed.ok()) return failed;
    if (first_row_) first_alpha_ = layout_.first_alpha(scanline_.get()), first_row_ = false;
    layout_.values(scanline_.get(), static_cast<std::size_t>(layout_.width), samples_.get(), values);
    return {};
  }

  error next_packed(std::uint8_t* bits) override { return decode(bits); }
  std::uint8_t first_alpha() const override { return first_alpha_; }

 private:
  error decode(std::uint8_t* scanline) {
    if (!failed_.ok()) return failed_;  // libspng's context is not to be used after an error
    const int code = next_scanline(ctx_.get(), scanline, layout_.scanline_bytes());
    if (code != 0 && code != SPNG_EOI) return failed_ = read_failure(code);
    return {};
  }

  context ctx_;
  png_layout layout_;
  std::unique_ptr<std::uint8_t[]> scanline_, samples_;
  error failed_;
  bool first_row_ = true;
  std::uint8_t first_alpha_ = 255;
};

// An interlaced image: its rows come pass by pass, each of the seven passes a sparser grid, so no
// row is complete before the last pass. The image is decoded whole into a raster of values, one byte
// a pixel, whose rows are then handed out.
class raster_rows final : public row_decoder {
 public:
  raster_rows(std::unique_ptr<std::uint8_t[]> raster, int width, std::uint8_t first_alpha)
      : raster_(std::move(raster)), width_(width), first_alpha_(first_alpha) {}

  std::uint8_t first_alpha() const override { return first_alpha_; }

  error next(std::uint8_t* values) override {
    const auto width = static_cast<std::size_t>(width_);
    std::memcpy(values, raster_.get() + row_ * width, width);
    ++row_;
    return {};
  }

 private:
  std::unique_ptr<std::uint8_t[]> raster_;
  int width_;
  std::uint8_t first_alpha_;
  std::size_t row_ = 0;
};

constexpr std::array<std::size_t, 7> adam7_x_start = {0, 4, 0, 2, 0, 1, 0};
constexpr std::array<std::size_t, 7> adam7_x_step = {8, 8, 4, 4, 2, 2, 1};

result<std::unique_ptr<row_decoder>> decode_interlaced(spng_ctx* ctx, const png_layout& layout,
                                                       std::uint8_t* scanline, std::uint8_t* samples) {
  const auto width = static_cast<std::size_t>(layout.width);
  std::unique_ptr<std::uint8_t[]> raster = take(width * static_cast<std::size_t>(layout.height));
  const std::unique_ptr<std::uint8_t[]> pass_values = take(width);
  if (!raster || !pass_values) return error(errc::source_no_memory).about(image_format::png);
  std::optional<std::uint8_t> first_alpha;  // from the first scanline, which begins with pixel (0, 0)
  for (int code = 0; code != SPNG_EOI;) {
    spng_row_info row{};  // the scanline about to be decoded; libspng skips empty passes
    libspng()->get_row_info(ctx, &row);
    code = next_scanline(ctx, scanline, layout.scanline_bytes());
    if (code != 0 && code != SPNG_EOI) return read_failure(code);
    if (!first_alpha) first_alpha = layout.first_alpha(scanline);
    const auto pass = static_cast<std::size_t>(row.pass);
    const std::size_t start = adam7_x_start[pass], step = adam7_x_step[pass];
    const std::size_t pixels = (width - start + step - 1) / step;
    layout.values(scanline, pixels, samples, pass_values.get());
    std::uint8_t* target = raster.get() + std::size_t{row.row_num} * width + start;
    for (std::size_t k = 0; k < pixels; ++k) target[k * step] = pass_values[k];
  }
  return std::unique_ptr<row_decoder>(
      std::make_unique<raster_rows>(std::move(raster), layout.width, first_alpha.value_or(255)));
}

class png_image final : public source_image {
 public:
  png_image(std::span<const std::uint8_t> file, const png_layout& layout, source_description description)
      : file_(file), layout_(layout) {
    description_ = std::move(description);
  }

  result<std::unique_ptr<row_decoder>> rows() const override {
    result<context> ctx = reader_over(file_);
    if (!ctx.ok()) return ctx.failure();
    if (const int code = libspng()->decode_image(ctx->get(), nullptr, 0, SPNG_FMT_RAW, SPNG_DECODE_PROGRESSIVE)) {
      return read_failure(code);
    }
    std::unique_ptr<std::uint8_t[]> scanline = take(layout_.scanline_bytes());
    std::unique_ptr<std::uint8_t[]> samples =
        take(static_cast<std::size_t>(layout_.width) * static_cast<std::size_t>(layout_.samples_per_pixel()));
    if (!scanline || !samples) return error(errc::source_no_memory).about(image_format::png);
    if (layout_.interlaced) return decode_interlaced(ctx->get(), layout_, scanline.get(), samples.get());
    return std::unique_ptr<row_decoder>(
        std::make_unique<scanline_rows>(std::move(*ctx), layout_, std::move(scanline), std::move(samples)));
  }

 private:
  std::span<const std::uint8_t> file_;
  png_layout layout_;
};

}  // namespace

result<std::unique_ptr<source_image>> open_png(std::span<const std::uint8_t> file) {
  if (file.size() < header_bytes) {
    return error(errc::header_too_short, {static_cast<std::int64_t>(file.size())}).about(image_format::png);
  }
  // The size judged from the IHDR's own bytes first: libspng refuses a row too long for its
  // arithmetic as an overflow, which would say a vast image is damaged.
  const auto field = [&](std::size_t at) {
    return std::uint32_t{file[at]} << 24 | std::uint32_t{file[at + 1]} << 16 | std::uint32_t{file[at + 2]} << 8 |
           file[at + 3];
  };
  if (std::memcmp(file.data() + 12, "IHDR", 4) == 0) {
    if (error too_large = check_source_size(field(16), field(20)); !too_large.ok()) return std::move(too_large).about(image_format::png);
  }
  result<context> opened = reader_over(file);
  if (!opened.ok()) return opened.failure();
  spng_ctx* ctx = opened->get();

  spng_ihdr ihdr{};
  if (const int code = libspng()->get_ihdr(ctx, &ihdr)) return read_failure(code);
  if (error too_large = check_source_size(ihdr.width, ihdr.height); !too_large.ok()) {
    return std::move(too_large).about(image_format::png);
  }

  png_layout layout;
  layout.width = static_cast<int>(ihdr.width);
  layout.height = static_cast<int>(ihdr.height);
  layout.depth = ihdr.bit_depth;
  layout.palette = ihdr.color_type == SPNG_COLOR_TYPE_INDEXED;
  layout.interlaced = ihdr.interlace_method == SPNG_INTERLACE_ADAM7;
  switch (ihdr.color_type) {
    case SPNG_COLOR_TYPE_TRUECOLOR:
      layout.channels = 3;
      break;
    case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA:
      layout.channels = 2;
      break;
    case SPNG_COLOR_TYPE_TRUECOLOR_ALPHA:
      layout.channels = 4;
      break;
    default:  // grey, palette
      layout.channels = 1;
      break;
  }

  source_description description;
  description.format = image_format::png;
  description.width = layout.width;
  description.height = layout.height;
  description.palette = layout.palette;
  description.costly = true;

  // The first of these reads the chunks before the image data, and refuses the file for their faults.
  spng_trns trns{};
  const int trns_code = libspng()->get_trns(ctx, &trns);
  if (trns_code != 0 && trns_code != SPNG_ECHUNKAVAIL) return read_failure(trns_code);
  const bool transparency = trns_code == 0;
  if (layout.palette) {
    spng_plte plte{};
    if (const int code = libspng()->get_plte(ctx, &plte)) return read_failure(code);
    description.colours.assign(256, black);
    for (std::uint32_t i = 0; i < plte.n_entries; ++i) {
      const spng_plte_entry& entry = plte.entries[i];
      const std::uint8_t alpha = transparency && i < trns.n_type3_entries ? trns.type3_alpha[i] : 255;
      description.colours[i] = rgba{entry.red, entry.green, entry.blue, alpha};
    }
  } else if (transparency && ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE) {
    layout.key = std::array<unsigned, 3>{trns.gray, 0, 0};
  } else if (transparency && ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR) {
    layout.key = std::array<unsigned, 3>{trns.red, trns.green, trns.blue};
  }

  // One-bit rows without a key are handed out as they are, bits of indices or of black and white.
  description.packed = layout.depth == 1 && layout.channels == 1 && !layout.key && !layout.interlaced;
  description.bit_values = layout.palette ? std::array<std::uint8_t, 2>{0, 1} : std::array<std::uint8_t, 2>{0, 255};

  spng_phys phys{};
  const int phys_code = libspng()->get_phys(ctx, &phys);
  if (phys_code != 0 && phys_code != SPNG_ECHUNKAVAIL) return read_failure(phys_code);
  if (phys_code == 0 && phys.ppu_x > 0 && phys.ppu_y > 0) {
    const auto per = phys.unit_specifier == 1 ? resolution::unit::metre : resolution::unit::aspect;
    description.density = resolution{per, static_cast<double>(phys.ppu_x), static_cast<double>(phys.ppu_y)};
  }

  return std::unique_ptr<source_image>(std::make_unique<png_image>(file, layout, std::move(description)));
}

}  // namespace quarvel
