// A row of a two-colour raster packed as one-bit pixels, as PBM, one-bit PNG and CCITT TIFF store
// them: 8 pixels to a byte, the leftmost in the high bit, ink 1.
#pragma once

#include <cstdint>

namespace quarvel {

// Packs the `width` pixels at `row` into (width + 7) / 8 bytes at `bits`, a pixel of value `ink`
// as 1 and any other as 0; the bits past the last pixel are 0.
inline void pack_ink_row(const std::uint8_t* row, std::int64_t width, std::uint8_t ink, std::uint8_t* bits) {
  std::int64_t x = 0;
  for (; x + 8 <= width; x += 8) {
    unsigned byte = 0;
    for (int i = 0; i < 8; ++i) byte = byte << 1 | unsigned{row[x + i] == ink};
    bits[x / 8] = static_cast<std::uint8_t>(byte);
  }
  if (x == width) return;
  unsigned byte = 0;
  for (std::int64_t i = x; i < width; ++i) byte = byte << 1 | unsigned{row[i] == ink};
  bits[x / 8] = static_cast<std::uint8_t>(byte << (8 - (width - x)));
}

}  // namespace quarvel
