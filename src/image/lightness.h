// Lightness, as every reader computes it: samples brought to 8 bits, alpha composited over white
// paper, and Y = (299 R + 587 G + 114 B + 500) / 1000.
#pragma once

#include <cstdint>

#include "quarvel/image.h"

namespace quarvel {

// A sample of `bits` (1 to 16) brought to 8 bits: 16-bit samples by their high byte, fewer bits
// scaled so that the largest value is 255.
constexpr std::uint8_t to_8_bits(unsigned sample, int bits) {
  if (bits == 8) return static_cast<std::uint8_t>(sample);
  if (bits > 8) return static_cast<std::uint8_t>(sample >> (bits - 8));
  return static_cast<std::uint8_t>(sample * 255 / ((1u << bits) - 1));
}
// A sample of maxval m (1 to 65535) brought to 8 bits, rounded to nearest.
constexpr std::uint8_t maxval_to_8_bits(unsigned sample, unsigned maxval) {
  if (maxval == 255) return static_cast<std::uint8_t>(sample);
  if (maxval == 65535) return static_cast<std::uint8_t>(sample >> 8);
  return static_cast<std::uint8_t>((sample * 255 + maxval / 2) / maxval);
}
// A colour sample seen through alpha over white paper.
constexpr std::uint8_t over_white(unsigned colour, unsigned alpha) {
  return static_cast<std::uint8_t>((colour * alpha + 255 * (255 - alpha) + 127) / 255);
}
constexpr std::uint8_t lightness(unsigned red, unsigned green, unsigned blue) {
  return static_cast<std::uint8_t>((299 * red + 587 * green + 114 * blue + 500) / 1000);
}
constexpr std::uint8_t lightness(const rgba& c) {
  return lightness(over_white(c.red, c.alpha), over_white(c.green, c.alpha), over_white(c.blue, c.alpha));
}

// Rows of 8-bit samples, `channels` to a pixel (1 grey, 2 grey and alpha, 3 RGB, 4 RGB and
// alpha), as lightness values.
void lightness_of_samples(const std::uint8_t* samples, int channels, std::int64_t width, std::uint8_t* values);

// A colour as a format without alpha shows it: over white paper.
inline rgba opaque(const rgba& c) {
  return {over_white(c.red, c.alpha), over_white(c.green, c.alpha), over_white(c.blue, c.alpha), 255};
}

}  // namespace quarvel
