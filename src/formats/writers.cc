#include "writers.h"

#include <new>

namespace quarvel {

result<std::vector<std::uint8_t>> image::encode() const { return encode_image(*this, append_pcx_rows); }

result<std::vector<std::uint8_t>> encode_image(const image& reduced, const pcx_rows_step& pcx_rows) {
  if (reduced.width() < 1 || reduced.height() < 1) return error(errc::no_pixels, {reduced.width(), reduced.height()});
  try {
    if (reduced.traits().pcx) return encode_pcx(reduced, *reduced.traits().pcx, pcx_rows);
    output_traits traits = reduced.traits();
    traits.format = written_format(traits);
    switch (traits.format) {
      case image_format::pcx:
        return encode_two_colour_pcx(reduced, traits, pcx_rows);
      case image_format::pbm:
      case image_format::pgm:
      case image_format::ppm:
      case image_format::pnm:
      case image_format::pam:
        return encode_pnm(reduced, traits);
      case image_format::png:
        return encode_png(reduced, traits);
      case image_format::tiff:
        return encode_tiff(reduced, traits);
    }
  } catch (const std::bad_alloc&) {
    return errc::output_no_memory;
  }
  return errc::output_no_memory;
}

}  // namespace quarvel
