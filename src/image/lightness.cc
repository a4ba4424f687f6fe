#include "lightness.h"

#include <cstring>

namespace quarvel {

void lightness_of_samples(const std::uint8_t* samples, int channels, std::int64_t width, std::uint8_t* values) {
  switch (channels) {
    case 1:
      std::memcpy(values, samples, static_cast<std::size_t>(width));
      return;
    case 2:
      for (std::int64_t x = 0; x < width; ++x, samples += 2) values[x] = over_white(samples[0], samples[1]);
      return;
    case 3:
      for (std::int64_t x = 0; x < width; ++x, samples += 3) values[x] = lightness(samples[0], samples[1], samples[2]);
      return;
    default:
      for (std::int64_t x = 0; x < width; ++x, samples += 4) {
        values[x] = lightness(rgba{samples[0], samples[1], samples[2], samples[3]});
      }
      return;
  }
}

}  // namespace quarvel
