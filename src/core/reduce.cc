#include "reduce.h"

#include "quarvel/quarvel.h"

namespace quarvel {

// Truncates, never rounds: width 100 of a 300 by 200 drawing gives height 66, from 66.67.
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
  // A derived side can truncate to 0: width 50 of a 1000 by 10 drawing gives height 0.5, so this
  // fails.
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
  // Rounding to float can move a bound: 10 pixels into 3 start at 0, 3, 6 and end at 9, where
  // exact_ratio ends at 10.
  const auto ratio = static_cast<float>(static_cast<long double>(source) / target);
  std::vector<int> starts(static_cast<std::size_t>(target) + 1);
  for (int j = 0; j <= target; ++j) {
    starts[static_cast<std::size_t>(j)] =
        bounds == box_bounds::exact_ratio
            ? static_cast<int>(std::int64_t{j} * source / target)
            : static_cast<int>(static_cast<long double>(j) * ratio);
  }
  return starts;
}

std::vector<int> box_of_pixels(int source, int target, box_bounds bounds) {
  const std::vector<int> starts = box_starts(source, target, bounds);
  // As long as the last bound, which needn't equal source.
  std::vector<int> box(static_cast<std::size_t>(starts.back()));
  for (int j = 0; j < target; ++j) {
    std::fill(box.begin() + starts[static_cast<std::size_t>(j)],
              box.begin() + starts[static_cast<std::size_t>(j) + 1], j);
  }
  return box;
}

}  // namespace quarvel
