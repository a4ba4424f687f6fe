#include <cmath>

#include "box_marker.h"
#include "quarvel/quarvel.h"

namespace quarvel {

std::int64_t derived_size(int given, int source_given, int source_other) {
  const long double quotient = static_cast<long double>(given) / source_given;
  const long double product = quotient * source_other;
  return static_cast<std::int64_t>(product);
}

result<target_size> complete_size(int width, int height, int drawing_width, int drawing_height) {
  const auto clamp_int = [](std::int64_t side) {
    return static_cast<int>(std::clamp<std::int64_t>(side, std::numeric_limits<int>::min(),
                                                      std::numeric_limits<int>::max()));
  };
  if (width == derive_side) {
    width = clamp_int(derived_size(height, drawing_height, drawing_width));
  } else if (height == derive_side) {
    height = clamp_int(derived_size(width, drawing_width, drawing_height));
  }
  if (width < 1 || height < 1) return error(errc::no_pixels, {width, height});
  return target_size{width, height};
}

result<target_size> size_for(const target& size, int drawing_width, int drawing_height) {
  result<target_size> wanted = complete_size(size.width, size.fit ? derive_side : size.height, drawing_width,
                                             drawing_height);
  if (size.fit && wanted.ok() && wanted->height > size.height) {
    wanted = complete_size(derive_side, size.height, drawing_width, drawing_height);
  }
  if (!wanted.ok() || !size.shrink_only || (wanted->width <= drawing_width && wanted->height <= drawing_height)) {
    return wanted;
  }
  // Both sides given, and not as a box: each is kept where it reduces.
  if (!size.fit && size.width != derive_side && size.height != derive_side) {
    return target_size{std::min(wanted->width, drawing_width), std::min(wanted->height, drawing_height)};
  }
  return target_size{drawing_width, drawing_height};
}

error check_target(int w, int h, int drawing_width, int drawing_height) {
  if (w > drawing_width || h > drawing_height) {
    return error(errc::larger_than_drawing, {drawing_width, drawing_height});
  }
  if (w < 1 || h < 1) return error(errc::no_pixels, {w, h});
  return {};
}

std::vector<int> box_starts(int source, int target, box_bounds bounds) {
  std::vector<int> starts(static_cast<std::size_t>(target) + 1);
  if (bounds == box_bounds::exact_ratio) {
    for (int j = 0; j <= target; ++j) starts[static_cast<std::size_t>(j)] = static_cast<int>(std::int64_t{j} * source / target);
    return starts;
  }
  // The float ratio is significand x 2^(exponent - 24), its significand a whole number of 24 bits, so
  // that j x significand is exact in 64 bits, as the product j x ratio is in the 80-bit format: its
  // truncation is a shift, without the x87 unit's changes of rounding mode for each bound. A ratio
  // rounded up past the quotient (sides beyond 2^24) can put the last bounds past the source's edge,
  // even past int: they end there.
  const auto ratio = static_cast<float>(static_cast<long double>(source) / target);
  int exponent = 0;
  const auto significand = static_cast<std::int64_t>(std::ldexp(std::frexp(ratio, &exponent), 24));
  const int shift = 24 - exponent;
  for (int j = 0; j <= target; ++j) {
    const std::int64_t product = std::int64_t{j} * significand;
    const std::int64_t bound = shift >= 0 ? product >> shift : product << -shift;
    starts[static_cast<std::size_t>(j)] = static_cast<int>(std::min<std::int64_t>(bound, source));
  }
  return starts;
}

std::vector<int> box_of_pixels(int source, int target, box_bounds bounds) {
  const std::vector<int> starts = box_starts(source, target, bounds);
  std::vector<int> box(static_cast<std::size_t>(starts.back()));
  for (int j = 0; j < target; ++j) {
    std::fill(box.begin() + starts[static_cast<std::size_t>(j)],
              box.begin() + starts[static_cast<std::size_t>(j) + 1], j);
  }
  return box;
}

}  // namespace quarvel
