#include "reduce.h"

#include <algorithm>
#include <string>

std::int64_t derived_size(int given, int source_given, int source_other) {
  const long double quotient = static_cast<long double>(given) / source_given;
  const long double product = quotient * source_other;
  return static_cast<std::int64_t>(product);
}

bool contains_line(const bitmap& src, int x0, int y0, int x1, int y1) {
  if (x1 < x0 || y1 < y0) return false;
  for (int y = y0; y <= y1; ++y) {
    const std::uint8_t* row = src.data.data() + std::int64_t{y} * src.width;
    if (std::find(row + x0, row + x1 + 1, src.foreground) != row + x1 + 1) return true;
  }
  return false;
}

std::vector<int> box_starts(int source, int target, box_bounds bounds) {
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

void reduce_into(const bitmap& src, bitmap& target, box_bounds bounds) {
  target.foreground = src.foreground;
  target.background = src.background;
  const auto ink = static_cast<std::uint8_t>(src.foreground);
  const auto paper = static_cast<std::uint8_t>(src.background);
  const std::vector<int> columns = box_starts(src.width, target.width, bounds);
  const std::vector<int> rows = box_starts(src.height, target.height, bounds);
  std::uint8_t* out = target.data.data();
  for (std::size_t i = 0; i < rows.size() - 1; ++i) {
    for (std::size_t j = 0; j < columns.size() - 1; ++j) {
      *out++ = contains_line(src, columns[j], rows[i], columns[j + 1] - 1, rows[i + 1] - 1) ? ink
                                                                                             : paper;
    }
  }
}

std::optional<PCX> scale(const PCX& src, int w, int h, reporter& report, box_bounds bounds) {
  report.progress("Scaling bitmap...");
  if (w > src.width || h > src.height) {
    report.error("Source bitmap is smaller than requested destination bitmap.");
    return std::nullopt;
  }
  if (w < 1 || h < 1) {
    report.error("Can't scale to " + std::to_string(w) + "x" + std::to_string(h) +
                 ": both sides need at least one pixel.");
    return std::nullopt;
  }

  PCX_header h_new = *src.header;
  h_new.set_size(w, h);
  std::optional<PCX> result(std::in_place);
  if (!result->initPCX(h_new, src.palette)) {
    report.error("Couldn't get " + std::to_string(std::int64_t{w} * h) +
                 " bytes of memory for the scaled bitmap.");
    return std::nullopt;
  }

  reduce_into(src, *result, bounds);
  return result;
}
