#include "pipeline.h"

#include <unistd.h>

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

// Where the output would go, or one line and nothing when it would destroy the source or mix the
// image into the lines. A place that can't be written is left for the writing to report, after the
// lines that come before it.
std::optional<output_lookup> check_output(const request& job, const file_id& source, reporter& report) {
  output_lookup where = find_job_output(job);
  if (!where.writable() || !where.place->exists()) return where;
  if (where.place->id == source) {
    report.error("Output file " + job.output + " is the source file " + job.source +
                 " itself; choose another name for the output.");
    return std::nullopt;
  }
  if (job.standard_output_taken && where.place->id == descriptor_file(STDOUT_FILENO)) {
    report.error("Output file " + job.output + " is this program's standard output, which carries "
                 "its questions and lines; choose a file for the output.");
    return std::nullopt;
  }
  return where;
}

}  // namespace

output_lookup find_job_output(const request& job) {
  if (job.dash_is_standard_stream && job.output == "-") {
    return {descriptor_output(STDOUT_FILENO), {}, false};
  }
  return find_output(job.output);
}

std::optional<PCX> run_pipeline(const request& job, reporter& report) {
  file_bytes file;
  const bool from_standard_input = job.dash_is_standard_stream && job.source == "-";
  const std::optional<file_id> source = read_pcx_file(job.source, from_standard_input, file, report);
  if (!source) return std::nullopt;
  const std::optional<output_lookup> output = check_output(job, *source, report);
  if (!output) return std::nullopt;
  const std::optional<scanned_drawing> drawing = scan_drawing(file, job.source, report);
  if (!drawing) return std::nullopt;
  int width = job.width;
  int height = job.height;
  if (!complete_size(width, height, *drawing, report)) return std::nullopt;
  std::optional<PCX> target = scale_scanned(*drawing, width, height, report, job.boxes);
  if (!target || !target->encode_to(job.output, *output, job.durable, report)) return std::nullopt;
  return target;
}
