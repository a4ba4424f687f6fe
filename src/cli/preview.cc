#include "preview.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <string_view>

namespace quarvel {
namespace {

constexpr std::string_view upper_half = "\u2580";
constexpr std::string_view lower_half = "\u2584";
constexpr std::string_view full_block = "\u2588";
constexpr std::string_view no_ink = " ";

std::string blocks(const bitmap& drawing) {
  const auto ink = [&](int x, int y) {
    return y < drawing.height() && drawing.row(y)[x] == drawing.foreground;
  };
  std::string text;
  for (int y = 0; y < drawing.height(); y += 2) {
    for (int x = 0; x < drawing.width(); ++x) {
      const bool above = ink(x, y);
      const bool below = ink(x, y + 1);
      text += above ? (below ? full_block : upper_half) : (below ? lower_half : no_ink);
    }
    text += '\n';
  }
  return text;
}

}  // namespace

std::string render_preview(const bitmap& drawing, int columns) {
  if (drawing.width() <= columns) return blocks(drawing);
  // Narrower than the drawing, so the derived height is below the drawing's and fits an int.
  const auto height = std::max<std::int64_t>(1, derived_size(columns, drawing.width(), drawing.height()));
  const result<bitmap> shown = scale(drawing, columns, static_cast<int>(height), box_bounds::exact_ratio);
  if (!shown) throw std::bad_alloc();  // the sizes fit, so only the memory can be missing
  return blocks(*shown);
}

}  // namespace quarvel
