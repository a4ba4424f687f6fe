/*
 * Shrinks a drawing without losing thin lines: the source is divided into one box per target
 * pixel, and a single ink pixel turns its whole box to ink. scale has new_scaled_image refuse
 * impossible sizes and supply an all-paper image, into which reduce_into then marks the ink. Both
 * directions take their boxes from box_starts, and box_of_pixels is the inverse of that table, so
 * the two agree only when given the same source, target and bounds.
 */
#include "reduce.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

std::int64_t derived_size(int given, int source_given, int source_other) {
  // Dividing first is part of the result: 5 x 21 / 7 would be exactly 15, but 5 / 7 rounds down,
  // the product stays just under 15 and truncates to 14. source_given must not be 0.
  const long double quotient = static_cast<long double>(given) / source_given;
  const long double product = quotient * source_other;
  return static_cast<std::int64_t>(product);
}

bool contains_line(const bitmap& src, int x0, int y0, int x1, int y1) {
  if (x1 < x0 || y1 < y0) return false;
  for (int y = y0; y <= y1; ++y) {
    const std::uint8_t* row = src.data.data() + std::int64_t{y} * src.width;
    // The ink is compared as an int, so a foreground of -1 equals no byte. The corners aren't
    // checked against the bitmap; callers keep them inside it.
    if (std::find(row + x0, row + x1 + 1, src.foreground) != row + x1 + 1) return true;
  }
  return false;
}

std::vector<int> box_starts(int source, int target, box_bounds bounds) {
  // For 7 pixels in 5 boxes the float is slightly below 1.4, so the starts are 0, 1, 2, 4, 5, 6
  // and column 6 belongs to no box; exact_ratio ends at 7 instead. `target` must be at least 1.
  // While it doesn't exceed `source`, the ratio is at least 1 and no box is empty.
  const auto ratio = static_cast<float>(static_cast<long double>(source) / target);
  std::vector<int> starts(static_cast<std::size_t>(target) + 1);
  for (int j = 0; j <= target; ++j) {
    // The integer product is taken in 64 bits because j x source can exceed an int for long sides.
    starts[static_cast<std::size_t>(j)] =
        bounds == box_bounds::exact_ratio
            ? static_cast<int>(std::int64_t{j} * source / target)
            : static_cast<int>(static_cast<long double>(j) * ratio);
  }
  return starts;
}

// With the float ratio, 7 pixels in 5 boxes give 0, 1, 2, 2, 3, 4: six entries, so callers must
// stop at the list's size and not at `source`.
std::vector<int> box_of_pixels(int source, int target, box_bounds bounds) {
  const std::vector<int> starts = box_starts(source, target, bounds);
  std::vector<int> box(static_cast<std::size_t>(starts.back()));
  for (int j = 0; j < target; ++j) {
    std::fill(box.begin() + starts[static_cast<std::size_t>(j)],
              box.begin() + starts[static_cast<std::size_t>(j) + 1], j);
  }
  return box;
}

void reduce_into(const bitmap& src, bitmap& target, box_bounds bounds) {
  target.foreground = src.foreground;
  target.background = src.background;
  // A foreground of -1 turns into 255 here, which may be a real colour in the raster; the early
  // return below keeps it from being searched for.
  const auto ink = static_cast<std::uint8_t>(src.foreground);
  std::fill(target.data.begin(), target.data.end(), static_cast<std::uint8_t>(src.background));
  if (src.foreground < 0) return;  // undetermined ink matches no pixel
  const std::vector<int> columns = box_starts(src.width, target.width, bounds);
  const std::vector<int> column_of = box_of_pixels(src.width, target.width, bounds);
  const std::vector<int> rows = box_starts(src.height, target.height, bounds);
  // The search ends with the last box, since a hit beyond it would index past the end of
  // column_of.
  const std::size_t covered_width = column_of.size();
  for (int i = 0; i < target.height; ++i) {
    std::uint8_t* out = target.data.data() + std::int64_t{i} * target.width;
    // All source rows of a box row write to the same target row, and they only add ink, so their
    // marks accumulate.
    for (int y = rows[static_cast<std::size_t>(i)]; y < rows[static_cast<std::size_t>(i) + 1]; ++y) {
      const std::uint8_t* row = src.data.data() + std::int64_t{y} * src.width;
      const std::uint8_t* const end = row + covered_width;
      for (const std::uint8_t* at = row; at < end;) {
        at = static_cast<const std::uint8_t*>(std::memchr(at, ink, static_cast<std::size_t>(end - at)));
        if (at == nullptr) break;
        const int box = column_of[static_cast<std::size_t>(at - row)];
        out[box] = ink;
        // With the starts 0, 1, 2, 4, 5, 6, ink at column 2 marks box 2 and the search resumes at
        // column 4. The next start lies beyond the hit, so the loop always advances.
        at = row + columns[static_cast<std::size_t>(box) + 1];  // the rest of the box can't add ink
      }
    }
  }
}

std::optional<PCX> new_scaled_image(const PCX_header& header, const std::optional<PCX_palette>& palette,
                                    int source_width, int source_height, int w, int h, int paper,
                                    int ink, reporter& report) {
  report.progress("Scaling bitmap...");
  if (w > source_width || h > source_height) {
    // The command line also says how large the drawing is, which is what the size must fit.
    report.error(report.detailed()
                     ? "Source bitmap is smaller than requested destination bitmap (the drawing is " +
                           std::to_string(source_width) + " x " + std::to_string(source_height) + ")."
                     : "Source bitmap is smaller than requested destination bitmap.");
    return std::nullopt;
  }
  if (w < 1 || h < 1) {
    report.error("Can't scale to " + std::to_string(w) + "x" + std::to_string(h) +
                 ": both sides need at least one pixel.");
    return std::nullopt;
  }
  const std::int64_t bytes_per_line = header.written_bytes_per_line(w);
  // Checked before set_size, while the length is still a 64-bit number that can be compared with
  // the field's limit.
  if (bytes_per_line > std::numeric_limits<std::uint16_t>::max()) {
    report.error("The output width " + std::to_string(w) + " is too wide for this PCX layout: a scan "
                 "line of " + std::to_string(bytes_per_line) + " bytes does not fit the 16-bit "
                 "BytesPerLine field.");
    return std::nullopt;
  }
  PCX_header resized = header;
  resized.set_size(w, h);
  std::optional<PCX> result(std::in_place);
  if (!result->initPCX(resized, palette)) {
    // Reported as a shortage, not a plain error, so that ran_short() tells the front end that a
    // later try may succeed.
    report.shortage("Couldn't get " + std::to_string(std::int64_t{w} * h) +
                 " bytes of memory for the scaled bitmap.");
    return std::nullopt;
  }
  // scale_scanned writes nothing but ink into this image, so the paper and both colours have to be
  // in place on return.
  std::fill(result->data.begin(), result->data.end(), static_cast<std::uint8_t>(paper));
  result->background = paper;
  result->foreground = ink;
  return result;
}

// `src` must hold a header, which is dereferenced without a test. After a refusal the reduction is
// skipped and the empty result passed on, its line already printed.
std::optional<PCX> scale(const PCX& src, int w, int h, reporter& report, box_bounds bounds) {
  std::optional<PCX> result = new_scaled_image(*src.header, src.palette, src.width, src.height, w, h,
                                               src.background, src.foreground, report);
  if (result) reduce_into(src, *result, bounds);
  return result;
}
