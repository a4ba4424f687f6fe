#include "bitmap.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

std::string clipped_line(int left, int top, int right, int bottom) {
  return "Clipping from (" + std::to_string(left) + "," + std::to_string(top) + ") to (" +
         std::to_string(right) + "," + std::to_string(bottom) + ")";
}

bool bitmap::init(int w, int h) {
  width = w;
  height = h;
  data.clear();
  data.shrink_to_fit();
  // A count beyond the address space (on a 32-bit build) can't be obtained either.
  if (w < 0 || h < 0 || static_cast<std::uint64_t>(pixel_count()) > std::numeric_limits<std::size_t>::max()) {
    return false;
  }
  try {
    const auto size = static_cast<std::size_t>(pixel_count());
    data.reserve(size);
#ifdef MADV_HUGEPAGE
    // A large raster is faulted in by huge pages where the system offers them: the kernel serving a
    // fault for every 4 KiB of a fresh raster took most of the time of decoding a large one.
    constexpr std::uintptr_t huge_page = std::uintptr_t{1} << 21;
    const auto start = reinterpret_cast<std::uintptr_t>(data.data());
    const std::uintptr_t first = (start + huge_page - 1) & ~(huge_page - 1);
    const std::uintptr_t last = (start + size) & ~(huge_page - 1);
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#endif
    data.assign(size, 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

void bitmap::kill() {
  data.clear();
  data.shrink_to_fit();
}

colors_found bitmap::get_colors(reporter& report) {
  if (data.empty() || data.front() != data.back()) {
    foreground = -1;
    background = -1;
    report.error(undetermined_colors_line);
    return colors_found::undetermined;
  }
  background = data.front();
  const auto ink = std::find_if(data.begin(), data.end(),
                                [paper = data.front()](std::uint8_t pixel) { return pixel != paper; });
  if (ink == data.end()) {
    foreground = -1;
    return colors_found::blank;
  }
  foreground = *ink;
  return colors_found::paper_and_ink;
}

bool bitmap::clip(reporter& report) {
  report.progress(clipping_line);

  // Rows: from the first to the last pixel that is not paper, so a third colour below the last ink
  // row still extends the crop downward.
  const auto is_paper = [paper = background](std::uint8_t pixel) { return pixel == paper; };
  const auto first = std::find_if_not(data.begin(), data.end(), is_paper);
  const auto last = std::find_if_not(data.rbegin(), data.rend(), is_paper);
  // Columns: ink only, so a third colour never widens the crop sideways. Each row is searched from
  // both ends, and only for ink beyond what is known.
  int left = width - 1;
  int right = 0;
  bool has_ink = false;
  if (foreground >= 0) {
    const auto ink = static_cast<std::uint8_t>(foreground);
    for (int y = 0; y < height; ++y) {
      const std::uint8_t* row = data.data() + std::int64_t{y} * width;
      const auto* first_ink = static_cast<const std::uint8_t*>(std::memchr(row, ink, static_cast<std::size_t>(width)));
      if (first_ink == nullptr) continue;
      has_ink = true;
      left = std::min(left, static_cast<int>(first_ink - row));
      const auto* last_ink = static_cast<const std::uint8_t*>(::memrchr(row, ink, static_cast<std::size_t>(width)));
      right = std::max(right, static_cast<int>(last_ink - row));
    }
  }
  if (!has_ink || first == data.end()) {
    report.error("There is no ink to clip to.");
    return false;
  }
  const auto top = static_cast<int>((first - data.begin()) / width);
  const auto bottom = static_cast<int>((data.rend() - last - 1) / width);
  report.progress(clipped_line(left, top, right, bottom));

  // Rows move in place, each to an index no later than its own, so no second raster is needed.
  const int new_width = right - left + 1;
  const int new_height = bottom - top + 1;
  for (int r = 0; r < new_height; ++r) {
    std::memmove(data.data() + std::int64_t{r} * new_width,
                 data.data() + (std::int64_t{top} + r) * width + left, static_cast<std::size_t>(new_width));
  }
  data.resize(static_cast<std::size_t>(std::int64_t{new_width} * new_height));
  width = new_width;
  height = new_height;
  return true;
}
