// A row of a two-colour raster packed as one-bit pixels, as PBM, one-bit PNG and CCITT TIFF store
// them: 8 pixels to a byte, the leftmost in the high bit, ink 1.
#pragma once

#include <cstdint>
#include <cstring>

namespace quarvel {

// Packs the `width` pixels at `row` into (width + 7) / 8 bytes at `bits`, a pixel of value `ink`
// as 1 and any other as 0; the bits past the last pixel are 0.
inline void pack_ink_row(const std::uint8_t* row, std::int64_t width, std::uint8_t ink, std::uint8_t* bits) {
  const auto bytes = static_cast<std::size_t>((width + 7) / 8);
  std::memset(bits, 0, bytes);
  for (std::int64_t x = 0; x < width; ++x) {
    if (row[x] == ink) bits[x / 8] = static_cast<std::uint8_t>(bits[x / 8] | 0x80u >> (x % 8));
  }
}

}  // namespace quarvel
