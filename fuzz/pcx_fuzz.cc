// Feeds arbitrary bytes through the library's reduction in memory and its raster decoding, and
// through the plain raster reference: both must refuse with the same error, or make the same file
// (the same raster). Checks too what must hold
// of the reference's own steps: a decoded image encodes and decodes back to itself, and a reduced
// one holds only paper and ink.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "quarvel/quarvel.h"
#include "reference.h"

using namespace quarvel;

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

// Encodes `image` and decodes the result: the same raster, palette and header but for the size
// fields and the encoding that encoding writes.
void check_round_trip(const PCX& image) {
  const result<std::vector<std::uint8_t>> file = image.encode();
  if (!file) {
    require(file.failure().code() == errc::line_too_wide);
    return;
  }
  const result<PCX> again = reference::decode(*file);
  require(again.has_value());
  require(again->width() == image.width() && again->height() == image.height());
  require(std::equal(again->data().begin(), again->data().end(), image.data().begin()));
  require(again->palette() == image.palette() || !image.layout().has_palette_block());
  PCX_header expected = image.header();
  expected.encoding = pcx_run_length;
  expected.set_size(image.width(), image.height());
  require(again->header().serialize() == expected.serialize());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> file(data, size);
  target wanted;
  wanted.boxes = size % 2 == 0 ? box_bounds::float_ratio : box_bounds::exact_ratio;
  wanted.width = wanted.height = 1;

  // The raster API's decoding: the reference's refusal or its very raster.
  PCX decoded;
  const result<PCX> plain_image = reference::decode(file);
  require(decoded.decode(file) == plain_image.failure());
  require(!plain_image || std::equal(decoded.data().begin(), decoded.data().end(), plain_image->data().begin(),
                                     plain_image->data().end()));

  // A size that fits the drawing, taken from the input, one side derived now and then.
  if (result<PCX> image = plain_image) {
    check_round_trip(*image);
    if (reference::get_colors(*image) == colors_found::paper_and_ink) {
      bitmap drawing = *image;
      require(reference::clip(drawing));
      wanted.width = 1 + data[size - 1] % drawing.width();
      wanted.height = 1 + data[size / 2] % drawing.height();
      if (const result<PCX> reduced = reference::scale(drawing, wanted.width, wanted.height, wanted.boxes, *image)) {
        for (const std::uint8_t pixel : reduced->data()) {
          require(pixel == drawing.foreground || pixel == drawing.background);
        }
        check_round_trip(*reduced);
      }
      if (data[size / 3] % 4 == 0) wanted.height = derive_side;
    }
  }

  const result<std::vector<std::uint8_t>> product = reduce_bytes(file, wanted);
  const result<std::vector<std::uint8_t>> plain = reference::reduce(file, wanted);
  require(product.failure() == plain.failure());
  require(!product || *product == *plain);
  return 0;
}
