// One reduction, whichever front end asked for it: load, detect the colours, crop, complete the
// target size, reduce, save.
#pragma once

#include <optional>
#include <string>

#include "pcx.h"
#include "reduce.h"
#include "report.h"

// A side of -1 is derived from the other and the cropped drawing's proportions.
inline constexpr int derive_side = -1;

struct request {
  std::string source;
  std::string output;
  int width = derive_side;
  int height = derive_side;
  box_bounds boxes = box_bounds::float_ratio;
  // "-" as the source reads standard input, and as the output writes the image to standard output:
  // the command line's convention. To the dialogue "-" is a file name like any other.
  bool dash_is_standard_stream = false;
  // Standard output carries the dialogue's questions and lines, so it can't take the image too.
  bool standard_output_taken = false;
  // The output is flushed to the disk before it is put in place, and its directory after.
  bool durable = true;
};

// Where the job's output leads: find_output, or standard output for "-" where the job says so.
output_lookup find_job_output(const request& job);

// Runs the whole reduction, each step printing its own lines. Returns the image written to the
// output file; on any failure one line says why, nothing is written and nothing is returned. An
// output that is the source itself (through any path or link) is refused before anything is decoded.
[[nodiscard]] std::optional<PCX> run_pipeline(const request& job, reporter& report);
