// The TIFF writer, through libtiff (loaded when first needed, tiff_library.h): a two-colour image in
// CCITT Group 4, into memory (tiff_memory_io.h).
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "format_library.h"
#include "ink_bits.h"
#include "tiff_library.h"
#include "tiff_memory_io.h"
#include "writers.h"

namespace quarvel {

result<std::vector<std::uint8_t>> encode_tiff(const bitmap& pixels, const output_traits& traits) {
  const int width = pixels.width(), height = pixels.height();
  if (width < 1 || height < 1) return error(errc::no_pixels, {width, height}).about(image_format::tiff);
  if (libtiff() == nullptr) return library_unavailable(libtiff_loader(), image_format::tiff);

  growing_file out;
  library_messages messages;
  tiff_handle tif = open_growing(out, messages);
  const auto failure = [&] {
    return out.out_of_memory
               ? tiff_error(errc::output_no_memory)
               : tiff_error(errc::decoder_failed, messages.text("the TIFF file could not be written"));
  };
  if (!tif) return failure();

  TIFF* t = tif.get();
  libtiff()->SetField(t, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(width));
  libtiff()->SetField(t, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(height));
  libtiff()->SetField(t, TIFFTAG_BITSPERSAMPLE, 1);
  libtiff()->SetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
  libtiff()->SetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
  libtiff()->SetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  libtiff()->SetField(t, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
  libtiff()->SetField(t, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(height));
  libtiff()->SetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  if (const resolution& density = traits.density; density.known()) {
    const bool metre = density.per == resolution::unit::metre;
    const double scale = metre ? 0.01 : 1;
    const int unit = density.per == resolution::unit::aspect ? RESUNIT_NONE
                     : density.per == resolution::unit::inch ? RESUNIT_INCH
                                                             : RESUNIT_CENTIMETER;
    libtiff()->SetField(t, TIFFTAG_XRESOLUTION, density.x * scale);
    libtiff()->SetField(t, TIFFTAG_YRESOLUTION, density.y * scale);
    libtiff()->SetField(t, TIFFTAG_RESOLUTIONUNIT, unit);
  }

  const std::size_t line_bytes = (static_cast<std::size_t>(width) + 7) / 8;
  const std::unique_ptr<std::uint8_t[]> line(new (std::nothrow) std::uint8_t[line_bytes]);
  if (!line) return tiff_error(errc::output_no_memory);
  for (int y = 0; y < height; ++y) {
    pack_ink_row(pixels.row(y), width, static_cast<std::uint8_t>(pixels.foreground), line.get());
    if (libtiff()->WriteScanline(t, line.get(), static_cast<std::uint32_t>(y), 0) < 0) return failure();
  }
  if (!libtiff()->WriteDirectory(t)) return failure();
  tif.reset();
  if (out.out_of_memory) return failure();
  return std::move(out.bytes);
}

}  // namespace quarvel
