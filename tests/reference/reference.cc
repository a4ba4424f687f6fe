#include "reference.h"

#include "pcx_reader.h"
#include "box_marker.h"

using namespace quarvel;

namespace reference {
namespace {

// Box j of `target` along a side of `source` pixels starts here; box j ends where box j + 1 starts.
int box_bound(int j, int source, int target, box_bounds bounds) {
  if (bounds == box_bounds::exact_ratio) return static_cast<int>(std::int64_t{j} * source / target);
  // The ratio is deliberately narrowed to float, while the division and the later product use long
  // double. For 589 to 100 the float lies just under 5.89, so bound 100 is 588, not 589.
  const auto ratio = static_cast<float>(static_cast<long double>(source) / target);
  return static_cast<int>(static_cast<long double>(j) * ratio);
}

}  // namespace

result<PCX> decode(std::span<const std::uint8_t> file) {
  const result<pcx_plan> plan = plan_decoding(file);
  if (!plan.ok()) return plan.failure();
  // Every decoded byte in order: rows of NPlanes scan lines, line_stride bytes each.
  const std::int64_t row_bytes = plan->line_stride * plan->layout.planes;
  const auto needed = static_cast<std::size_t>(row_bytes * plan->height());
  std::vector<std::uint8_t> bytes;
  const std::span<const std::uint8_t> data = plan->pixel_data;
  std::size_t at = 0;
  while (bytes.size() < needed) {
    if (at == data.size()) return error(errc::data_ends_early).about(image_format::pcx);
    const std::uint8_t code = data[at++];
    if (!plan->run_length() || (code & 0xC0) != 0xC0) {
      bytes.push_back(code);
      continue;
    }
    if (at == data.size()) return error(errc::data_ends_early).about(image_format::pcx);
    const std::uint8_t value = data[at++];
    for (int n = 0; n < (code & 0x3F); ++n) bytes.push_back(value);
  }
  bytes.resize(needed);  // a run past the last row ends there

  PCX image;
  if (error failed = image.initPCX(plan->header, plan->palette); !failed.ok()) return failed;
  const int bits = plan->layout.bits_per_pixel;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      int index = 0;
      for (int p = 0; p < plan->layout.planes; ++p) {
        const std::int64_t bit = std::int64_t{x} * bits;
        const std::uint8_t byte = bytes[static_cast<std::size_t>(y * row_bytes + p * plan->line_stride + bit / 8)];
        const int value = (byte >> (8 - bits - bit % 8)) & ((1 << bits) - 1);
        index |= value << (p * bits);
      }
      image.row(y)[x] = static_cast<std::uint8_t>(index);
    }
  }
  return image;
}

colours_found get_colors(bitmap& image) {
  image.foreground = image.background = -1;
  const auto pixels = image.data();
  if (pixels.empty() || pixels.front() != pixels.back()) return colours_found::undetermined;
  image.background = pixels.front();
  for (const std::uint8_t pixel : pixels) {
    if (pixel != image.background) {
      image.foreground = pixel;
      return colours_found::paper_and_ink;
    }
  }
  return colours_found::blank;
}

bool clip(bitmap& image) {
  int top = -1, bottom = -1, left = -1, right = -1;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const int pixel = image.row(y)[x];
      // Rows count any colour but paper, columns only ink, so a stray third colour can make the
      // crop taller but never wider.
      if (pixel != image.background) {
        if (top < 0) top = y;
        bottom = y;
      }
      if (pixel == image.foreground) {
        if (left < 0 || x < left) left = x;
        if (x > right) right = x;
      }
    }
  }
  if (left < 0) return false;
  bitmap cropped;
  if (!cropped.init(right - left + 1, bottom - top + 1)) return false;
  for (int y = top; y <= bottom; ++y) {
    for (int x = left; x <= right; ++x) cropped.row(y - top)[x - left] = image.row(y)[x];
  }
  cropped.foreground = image.foreground;
  cropped.background = image.background;
  // Replaced only at the end, so a false return leaves the image as it was.
  image = cropped;
  return true;
}

result<PCX> scale(const bitmap& src, int w, int h, box_bounds bounds, const PCX& original) {
  if (error refused = check_target(w, h, src.width(), src.height()); !refused.ok()) return refused;
  if (error refused = original.layout().check_width(w); !refused.ok()) return refused;
  PCX_header header = original.header();
  header.set_size(w, h);
  PCX target;
  if (error failed = target.initPCX(header, original.palette()); !failed.ok()) return failed;
  target.background = src.background;
  target.foreground = src.foreground;
  for (int i = 0; i < h; ++i) {
    const int y0 = box_bound(i, src.height(), h, bounds);
    const int y1 = box_bound(i + 1, src.height(), h, bounds) - 1;
    for (int j = 0; j < w; ++j) {
      const int x0 = box_bound(j, src.width(), w, bounds);
      const int x1 = box_bound(j + 1, src.width(), w, bounds) - 1;
      const bool ink = contains_line(src, x0, y0, x1, y1);
      target.row(i)[j] = static_cast<std::uint8_t>(ink ? src.foreground : src.background);
    }
  }
  return target;
}

result<std::vector<std::uint8_t>> reduce(std::span<const std::uint8_t> file, const target& size) {
  result<PCX> image = decode(file);
  if (!image.ok()) return image.failure();
  switch (get_colors(*image)) {
    case colours_found::undetermined:
      return error(errc::colours_undetermined).about(image_format::pcx);
    case colours_found::blank:
      return error(errc::no_drawing, {image->background}).about(image_format::pcx);
    case colours_found::paper_and_ink:
      break;
  }
  bitmap drawing = *image;
  if (!clip(drawing)) return errc::no_ink_to_clip;
  const result<target_size> wanted = complete_size(size.width, size.height, drawing.width(), drawing.height());
  if (!wanted.ok()) return wanted.failure();
  const result<PCX> reduced = scale(drawing, wanted->width, wanted->height, size.boxes, *image);
  if (!reduced.ok()) return reduced.failure();
  return reduced->encode();
}

}  // namespace reference
