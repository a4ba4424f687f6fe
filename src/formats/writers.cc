#include "writers.h"

#include <new>

#include "team.h"

namespace quarvel {

result<std::vector<std::uint8_t>> image::encode() const {
  team alone(1);
  return encode_image(*this, alone);
}

result<std::vector<std::uint8_t>> encode_image(const image& reduced, team& workers) {
  if (reduced.width() < 1 || reduced.height() < 1) return error(errc::no_pixels, {reduced.width(), reduced.height()});
  try {
    if (reduced.carry().pcx) return encode_pcx_on(reduced, *reduced.carry().pcx, workers);
    image_carry carry = reduced.carry();
    carry.format = written_format(carry);
    switch (carry.format) {
      case image_format::pcx:
        return encode_two_colour_pcx(reduced, carry, workers);
      case image_format::pbm:
      case image_format::pgm:
      case image_format::ppm:
      case image_format::pnm:
      case image_format::pam:
        return encode_pnm(reduced, carry);
      case image_format::png:
        return encode_png(reduced, carry);
      case image_format::tiff:
        return encode_tiff(reduced, carry);
    }
  } catch (const std::bad_alloc&) {
    return errc::output_no_memory;
  }
  return errc::output_no_memory;
}

}  // namespace quarvel
