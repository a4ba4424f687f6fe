// Feeds arbitrary bytes through the whole reduction in memory: decoding, colour detection, cropping,
// scaling to a size taken from the input, and encoding, checking at each step what must hold.
#include <cstdint>
#include <cstdlib>
#include <sstream>

#include "pcx.h"
#include "reduce.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

// Encodes `image` and decodes the result: the same raster and palette, and the same header but for
// the size fields and the encoding that encoding rewrites.
void check_round_trip(PCX& image, reporter& report) {
  const PCX_header before = *image.header;
  const std::vector<std::uint8_t> file = image.encode();
  PCX again;
  require(again.decode(file, "again.pcx", report));
  require(again.data == image.data && again.palette == image.palette);
  PCX_header expected = before;
  expected.encoding = pcx_run_length;
  expected.set_size(image.width, image.height);
  require(again.header->serialize() == expected.serialize());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::ostringstream lines;
  reporter report(lines, lines);
  PCX source;
  if (!source.decode({data, size}, "fuzz.pcx", report)) return 0;
  require(source.data.size() == static_cast<std::size_t>(source.pixel_count()));
  check_round_trip(source, report);

  if (source.get_colors(report) != colors_found::paper_and_ink) return 0;
  require(source.clip(report));
  require(source.data.size() == static_cast<std::size_t>(source.pixel_count()));
  const int w = 1 + data[size - 1] % source.width;
  const int h = 1 + data[size / 2] % source.height;
  std::optional<PCX> target = scale(source, w, h, report);
  require(target.has_value());
  for (const std::uint8_t pixel : target->data) {
    require(pixel == source.foreground || pixel == source.background);
  }
  check_round_trip(*target, report);
  return 0;
}
