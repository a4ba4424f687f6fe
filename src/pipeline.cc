#include "pipeline.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <vector>

#include "stream_reduce.h"

namespace {

// Fills in a side marked derive_side from the cropped source; a derived side beyond the 32-bit range
// is larger than any source and left for `scale` to refuse. Returns false, after one line, when a
// side has no pixels.
bool complete_size(int& width, int& height, const scanned_drawing& cropped, reporter& report) {
  const auto clamp_int = [](std::int64_t side) {
    return static_cast<int>(std::clamp<std::int64_t>(side, std::numeric_limits<int>::min(),
                                                      std::numeric_limits<int>::max()));
  };
  if (width == derive_side) {
    width = clamp_int(derived_size(height, cropped.height(), cropped.width()));
  } else if (height == derive_side) {
    height = clamp_int(derived_size(width, cropped.width(), cropped.height()));
  }
  if (width < 1 || height < 1) {
    report.error("Output size " + std::to_string(width) + "x" + std::to_string(height) +
                 " has no pixels: width and height must be at least 1.");
    return false;
  }
  return true;
}

}  // namespace

std::optional<PCX> run_pipeline(const request& job, reporter& report) {
  file_bytes file;
  if (!read_pcx_file(job.source, file, report)) return std::nullopt;
  const std::optional<scanned_drawing> drawing = scan_drawing(file, job.source, report);
  if (!drawing) return std::nullopt;
  int width = job.width;
  int height = job.height;
  if (!complete_size(width, height, *drawing, report)) return std::nullopt;
  std::optional<PCX> target = scale_scanned(*drawing, width, height, report, job.boxes);
  if (!target || !target->encode_to_file(job.output, report)) return std::nullopt;
  return target;
}
