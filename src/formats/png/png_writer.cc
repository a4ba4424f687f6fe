// The PNG writer, through libspng (loaded when first needed, png_library.h): a 1-bit palette PNG.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>

#include "format_library.h"
#include "ink_bits.h"
#include "png_library.h"
#include "writers.h"

namespace quarvel {
namespace {

error write_failure(int code) {
  if (code == SPNG_EMEM) return error(errc::output_no_memory).about(image_format::png);
  return error(errc::decoder_failed, {}, 0, libspng()->strerror(code)).about(image_format::png);
}

// pHYs's two values: pixels per metre, or per unit for proportions alone, rounded; none when a value
// does not round into the field's 1 to 2^31 - 1.
std::optional<spng_phys> physical(const resolution& density) {
  if (!density.known()) return std::nullopt;
  const auto field = [&](double value) -> std::optional<std::uint32_t> {
    if (density.per == resolution::unit::inch) value /= 0.0254;
    if (density.per == resolution::unit::centimetre) value *= 100;
    const double rounded = std::round(value);
    if (!(rounded >= 1 && rounded <= std::numeric_limits<std::int32_t>::max())) return std::nullopt;
    return static_cast<std::uint32_t>(rounded);
  };
  const std::optional<std::uint32_t> x = field(density.x), y = field(density.y);
  if (!x || !y) return std::nullopt;
  return spng_phys{*x, *y, static_cast<std::uint8_t>(density.per == resolution::unit::aspect ? 0 : 1)};
}

}  // namespace

result<std::vector<std::uint8_t>> encode_png(const bitmap& pixels, const output_traits& traits) {
  const int width = pixels.width(), height = pixels.height();
  if (width < 1 || height < 1) return error(errc::no_pixels, {width, height}).about(image_format::png);
  if (libspng() == nullptr) return library_unavailable(libspng_loader(), image_format::png);

  context ctx(libspng()->ctx_new(SPNG_CTX_ENCODER));
  if (!ctx) return error(errc::output_no_memory).about(image_format::png);
  spng_ihdr ihdr{};
  ihdr.width = static_cast<std::uint32_t>(width);
  ihdr.height = static_cast<std::uint32_t>(height);
  ihdr.bit_depth = 1;
  ihdr.color_type = SPNG_COLOR_TYPE_INDEXED;
  spng_plte plte{};
  plte.n_entries = 2;
  plte.entries[0] = {traits.paper.red, traits.paper.green, traits.paper.blue, 255};
  plte.entries[1] = {traits.ink.red, traits.ink.green, traits.ink.blue, 255};

  int code = libspng()->set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
  // Filtering gains nothing on 1-bit rows.
  if (code == 0) code = libspng()->set_option(ctx.get(), SPNG_FILTER_CHOICE, SPNG_DISABLE_FILTERING);
  if (code == 0) code = libspng()->set_ihdr(ctx.get(), &ihdr);
  if (code == 0) code = libspng()->set_plte(ctx.get(), &plte);
  if (code == 0 && (traits.paper.alpha < 255 || traits.ink.alpha < 255)) {
    spng_trns trns{};
    trns.n_type3_entries = 2;
    trns.type3_alpha[0] = traits.paper.alpha;
    trns.type3_alpha[1] = traits.ink.alpha;
    code = libspng()->set_trns(ctx.get(), &trns);
  }
  std::optional<spng_phys> phys = physical(traits.density);
  if (code == 0 && phys) code = libspng()->set_phys(ctx.get(), &*phys);
  if (code == 0) {
    code = libspng()->encode_image(ctx.get(), nullptr, 0, SPNG_FMT_PNG, SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE);
  }
  if (code != 0) return write_failure(code);

  // Row by row: ink is 1, leftmost pixel in the high bit.
  const std::size_t row_bytes = (static_cast<std::size_t>(width) + 7) / 8;
  const std::unique_ptr<std::uint8_t[]> packed = take(row_bytes);
  if (!packed) return error(errc::output_no_memory).about(image_format::png);
  for (int y = 0; y < height; ++y) {
    pack_ink_row(pixels.row(y), width, static_cast<std::uint8_t>(pixels.foreground), packed.get());
    code = libspng()->encode_row(ctx.get(), packed.get(), row_bytes);
    if (code != 0 && code != SPNG_EOI) return write_failure(code);
  }

  std::size_t size = 0;
  const std::unique_ptr<void, decltype(&std::free)> png(libspng()->get_png_buffer(ctx.get(), &size, &code), &std::free);
  if (!png) return write_failure(code);
  try {
    const auto* begin = static_cast<const std::uint8_t*>(png.get());
    return std::vector<std::uint8_t>(begin, begin + size);
  } catch (const std::bad_alloc&) {
    return error(errc::output_no_memory).about(image_format::png);
  }
}

}  // namespace quarvel
