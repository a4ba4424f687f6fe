// The threshold of a scan found from its own histogram, by Otsu's method, in exact integers.
#pragma once

#include <array>
#include <cstdint>

namespace quarvel {

using lightness_histogram = std::array<std::uint64_t, 256>;

// The level t in 1..255 that maximises the between-class variance (s0 n1 - s1 n0)^2 / (n0 n1),
// n0 and s0 being the count and the sum of lightness over the pixels below t and n1, s1 over the
// rest, compared as exact fractions; the smallest t on ties. Levels that leave a class empty are
// skipped; when every level does (a single lightness), the standard level 128. The counts may reach
// 2^32 pixels.
int otsu_level(const lightness_histogram& histogram);

}  // namespace quarvel
