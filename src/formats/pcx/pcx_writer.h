// The PCX writer's parts: a raster's rows coded scan line by scan line, in bands that may be coded
// at once, and the file made of them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "quarvel/bitmap.h"
#include "quarvel/error.h"
#include "quarvel/image.h"
#include "quarvel/pcx.h"

namespace quarvel {

// Codes the rows of a raster in a PCX layout, a band of rows at a time, into buffers of its own: a
// scan line's runs never pass its end, so a band is coded alone as it would be among the others.
// Its buffers are not filled when they are taken, so that coders made on one thread for others
// fault them in where they are used.
class pcx_rows_coder {
 public:
  pcx_rows_coder(const bitmap& raster, pcx_layout layout, std::int64_t bytes_per_line);
  // Appends rows begin to end: in the 8-bit layout each row as it is; in the others each row's scan
  // lines, plane after plane, each bytes_per_line long with padding bits zero.
  void append(int begin, int end, std::vector<std::uint8_t>& out);

 private:
  const bitmap& raster_;
  pcx_layout layout_;
  std::size_t line_bytes_;                   // of a packed scan line below 8 bits
  std::unique_ptr<std::uint8_t[]> line_;
  std::unique_ptr<std::uint8_t[]> scratch_;  // room for a line's worst case, two bytes a pixel
};

// How a PCX file's rows are appended, all of them: append_pcx_rows on the caller's thread, or in
// bands on a team's threads (banded_encoding.h).
using pcx_rows_step = std::function<void(const bitmap& raster, pcx_layout layout, std::int64_t bytes_per_line,
                                         std::vector<std::uint8_t>& out)>;
void append_pcx_rows(const bitmap& raster, pcx_layout layout, std::int64_t bytes_per_line, std::vector<std::uint8_t>& out);

// encode_pcx, its rows appended by `rows`.
result<std::vector<std::uint8_t>> encode_pcx(const bitmap& image, const pcx_kept& kept, const pcx_rows_step& rows);
// A two-colour image as 8-bit PCX, paper at index 0 and ink at 1, its rows appended by `rows`.
result<std::vector<std::uint8_t>> encode_two_colour_pcx(const bitmap& pixels, const output_traits& traits,
                                                        const pcx_rows_step& rows);

}  // namespace quarvel
