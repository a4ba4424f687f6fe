// Feeds arbitrary bytes through the whole reduction in memory, both ways: decoding, colour detection,
// cropping, scaling to a size taken from the input and encoding on the raster, and the same from the
// pixel data itself. Checks what must hold at each step, and that both ways say and make the same.
#include <cstdint>
#include <cstdlib>
#include <sstream>

#include "pcx.h"
#include "reduce.h"
#include "stream_reduce.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

// Encodes `image` and decodes the result: the same size, raster and palette, and the same header but
// for the size fields and the encoding that encoding rewrites.
void check_round_trip(PCX& image) {
  std::ostringstream lines;
  reporter report(lines, lines);
  const PCX_header before = *image.header;
  const std::vector<std::uint8_t> file = image.encode();
  PCX again;
  require(again.decode(file, "again.pcx", report));
  require(again.width == image.width && again.height == image.height);
  require(again.data == image.data && again.palette == image.palette);
  PCX_header expected = before;
  expected.encoding = pcx_run_length;
  expected.set_size(image.width, image.height);
  require(again.header->serialize() == expected.serialize());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> file(data, size);
  const box_bounds bounds = size % 2 == 0 ? box_bounds::float_ratio : box_bounds::exact_ratio;

  // The raster: the reference.
  std::ostringstream raster_lines;
  reporter raster_report(raster_lines, raster_lines);
  PCX source;
  std::vector<std::uint8_t> raster_output;
  int w = 1;
  int h = 1;
  if (source.decode(file, "fuzz.pcx", raster_report)) {
    require(source.data.size() == static_cast<std::size_t>(source.pixel_count()));
    PCX copy = source;
    check_round_trip(copy);
    const colors_found found = source.get_colors(raster_report);
    if (accept_colors(found, source.background, "fuzz.pcx", raster_report)) {
      require(source.clip(raster_report));
      require(source.data.size() == static_cast<std::size_t>(source.pixel_count()));
      w = 1 + data[size - 1] % source.width;
      h = 1 + data[size / 2] % source.height;
      std::optional<PCX> target = scale(source, w, h, raster_report, bounds);
      require(target.has_value());
      for (const std::uint8_t pixel : target->data) {
        require(pixel == source.foreground || pixel == source.background);
      }
      check_round_trip(*target);
      raster_output = target->encode();
    }
  }

  // The pixel data itself: the same lines and the same file.
  std::ostringstream stream_lines;
  reporter stream_report(stream_lines, stream_lines);
  std::vector<std::uint8_t> stream_output;
  if (const std::optional<scanned_drawing> drawing = scan_drawing(file, "fuzz.pcx", stream_report)) {
    std::optional<PCX> target = scale_scanned(*drawing, w, h, stream_report, bounds);
    require(target.has_value());
    stream_output = target->encode();
  }
  require(stream_lines.str() == raster_lines.str());
  require(stream_output == raster_output);
  return 0;
}
