// Feeds arbitrary bytes through the library's reduction in memory and its raster decoding, and
// through the plain raster reference: both must refuse with the same error, or make the same file
// (the same raster). The passes walked in bands on several threads, the data cut into chunks of a
// few bytes so that bands begin anywhere (or walked as one band), must find what one walk finds.
// Checks too what must hold of the reference's own steps: a decoded image encodes and decodes back
// to itself, and a reduced one holds only paper and ink.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <optional>

#include "bands.h"
#include "quarvel/quarvel.h"
#include "quarvel/raster.h"
#include "reference.h"
#include "team.h"

using namespace quarvel;

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

// Encodes `image` and decodes the result: the same raster, palette and header but for the size
// fields and the encoding that encoding writes.
void check_round_trip(const PCX& image) {
  const result<std::vector<std::uint8_t>> file = image.encode();
  if (!file.ok()) {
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

bool same_crop(const result<drawing_scan>& a, const result<drawing_scan>& b) {
  if (!a.ok() || !b.ok()) return a.failure() == b.failure();
  return a->background == b->background && a->foreground == b->foreground && a->left == b->left &&
         a->top == b->top && a->right == b->right && a->bottom == b->bottom;
}

// Both passes in bands against one walk of the whole, by the first-pixel rule and by classes.
void check_bands(std::span<const std::uint8_t> file, const target& wanted) {
  const result<pcx_plan> plan = plan_decoding(file);
  if (!plan.ok()) return;
  static team workers(3);
  std::optional<chunked_stream> chunks;
  // One input in seven without chunks: the run-length data walked as one band, from the file's first
  // row, as on one thread.
  if (plan->run_length() && file.size() % 7 != 0) chunks.emplace(plan->pixel_data, 1 + file.size() % 61, workers);
  value_table classes{};
  for (std::size_t v = 0; v < classes.size(); ++v) classes[v] = (v * 37 + file.size()) % 3 == 0;
  for (const value_table* table : std::array<const value_table*, 2>{nullptr, &classes}) {
    // Over the paper in vector blocks, or every unit walked, as the file's size says.
    const paper_walk paper = file.size() % 3 == 0 ? paper_walk::every_unit : paper_walk::vector;
    const banded_plan bands{*plan, workers, chunks ? &*chunks : nullptr, table, paper};
    const classified_runs<pcx_plan> mapped{*plan, classes};
    const result<drawing_scan> whole = table == nullptr ? scan_drawing(*plan) : scan_ink(mapped);
    require(same_crop(whole, scan_bands(bands)));
    if (!whole.ok()) continue;
    const int w = std::min(wanted.width < 1 ? 1 : wanted.width, whole->width());
    const int h = std::min(wanted.height < 1 ? 1 : wanted.height, whole->height());
    bitmap one, banded;
    require(one.init(w, h, 0) && banded.init(w, h, 0));
    one.foreground = banded.foreground = 1;
    if (table == nullptr) mark_ink(*plan, *whole, one, wanted.boxes);
    else mark_ink(mapped, *whole, one, wanted.boxes);
    mark_ink(bands, *whole, banded, wanted.boxes);
    require(std::equal(one.data().begin(), one.data().end(), banded.data().begin(), banded.data().end()));
  }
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
  require(!plain_image.ok() || std::equal(decoded.data().begin(), decoded.data().end(), plain_image->data().begin(),
                                          plain_image->data().end()));

  // A size that fits the drawing, taken from the input, one side derived now and then.
  if (result<PCX> image = plain_image; image.ok()) {
    check_round_trip(*image);
    if (reference::get_colors(*image) == colours_found::paper_and_ink) {
      bitmap drawing = *image;
      require(reference::clip(drawing));
      wanted.width = 1 + data[size - 1] % drawing.width();
      wanted.height = 1 + data[size / 2] % drawing.height();
      if (const result<PCX> reduced = reference::scale(drawing, wanted.width, wanted.height, wanted.boxes, *image);
          reduced.ok()) {
        for (const std::uint8_t pixel : reduced->data()) {
          require(pixel == drawing.foreground || pixel == drawing.background);
        }
        check_round_trip(*reduced);
      }
      if (data[size / 3] % 4 == 0) wanted.height = derive_side;
    }
  }

  // Files of the other formats, which begin otherwise, have targets of their own.
  if (size > 0 && data[0] != pcx_manufacturer) return 0;
  check_bands(file, wanted);
  // With the fast walks, or (one input in five) by the plain walk alone.
  turn_fast_walks(size % 5 != 0);
  const result<std::vector<std::uint8_t>> product = reduce_bytes(file, wanted);
  turn_fast_walks(true);
  const result<std::vector<std::uint8_t>> plain = reference::reduce(file, wanted);
  if (plain.failure().code() == errc::true_colour) return 0;  // the reference reads palette images only
  require(product.failure() == plain.failure());
  require(!product.ok() || *product == *plain);
  return 0;
}
