// Sources of every format, as the reduction reads them: what the header says, judged before any
// memory is taken for pixels, and the rows decoded one at a time from the top, each pixel one byte.
// A palette PCX file is read by its own reader (pcx_reader.h), run by run; every other source
// comes through here.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "lightness.h"
#include "quarvel/error.h"
#include "quarvel/image.h"

namespace quarvel {

// The most pixels a source may have, as a PCX header's 65536 x 65536 can: a bound on the time a
// small file that claims a vast image (a decompression bomb) can take.
inline constexpr std::int64_t largest_source_pixels = std::int64_t{1} << 32;

// image_too_large (width, height) when a side is below 1 or beyond int, or the image has more than
// largest_source_pixels; the caller adds its format.
error check_source_size(std::int64_t width, std::int64_t height);

struct source_description {
  image_format format = image_format::pcx;
  int width = 0;
  int height = 0;
  // Rows hold indices into `colours`, the palette; otherwise each pixel's lightness Y.
  bool palette = false;
  std::vector<rgba> colours;
  resolution density;
  // Decoding costs more than keeping the first pass's runs: the second pass replays them.
  bool costly = false;
  // Rows also come packed, 8 pixels to a byte, the leftmost in the high bit (its decoders are
  // packed_row_decoders); a pixel whose bit is b has the value bit_values[b].
  bool packed = false;
  std::array<std::uint8_t, 2> bit_values{};
};

// A source's rows, top to bottom.
class row_decoder {
 public:
  virtual ~row_decoder() = default;
  // Decodes the next row into `values`, width bytes: palette indices, or lightness. The error that
  // stops it (data_ends_early, decoder_failed, ...) is said of the source's format.
  virtual error next(std::uint8_t* values) = 0;
  // The first pixel's alpha, once the first row is decoded: 255 for an image without alpha (or a
  // colour key), or where the rows are palette indices.
  virtual std::uint8_t first_alpha() const { return 255; }
};

// The decoder of a source whose description says `packed`, which also hands out its rows as bits.
class packed_row_decoder : public row_decoder {
 public:
  // Decodes the next row into `bits`, (width + 7) / 8 bytes, whatever the padding bits.
  virtual error next_packed(std::uint8_t* bits) = 0;
};

class source_image {
 public:
  virtual ~source_image() = default;
  const source_description& description() const { return description_; }
  // A decoder from the first row; each pass takes its own.
  virtual result<std::unique_ptr<row_decoder>> rows() const = 0;

 protected:
  source_description description_;
};

// Every reader's opening: the header judged against the file, which the image refers to.
result<std::unique_ptr<source_image>> open_pnm(std::span<const std::uint8_t> file);
result<std::unique_ptr<source_image>> open_png(std::span<const std::uint8_t> file);
result<std::unique_ptr<source_image>> open_tiff(std::span<const std::uint8_t> file);
// A PCX file of 8-bit samples in 3 planes (red, green, blue scan lines), its header judged by
// plan_decoding (pcx_reader.h); the source refers to the plan's file.
struct pcx_plan;
std::unique_ptr<source_image> true_colour_source(const pcx_plan& plan);

// The reader of a file of `format` (found by format_of_bytes), but palette PCX, which is read run
// by run (pcx_reader.h): unknown_format for PCX.
result<std::unique_ptr<source_image>> open_source(std::span<const std::uint8_t> file, image_format format);

// The format a file's first bytes belong to, if any is read here.
std::optional<image_format> format_of_bytes(std::span<const std::uint8_t> file);

}  // namespace quarvel
