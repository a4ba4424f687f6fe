// One reduction, whichever front end asked for it: load, detect the colours, crop, complete the
// target size, reduce, save.
#pragma once

#include <string>

#include "report.h"

// A side of -1 is derived from the other and the cropped drawing's proportions.
inline constexpr int derive_side = -1;

struct request {
  std::string source;
  std::string output;
  int width = derive_side;
  int height = derive_side;
};

// Runs the whole reduction, each step printing its own lines. Returns true when the output file was
// written; on any failure one line says why and nothing is written.
[[nodiscard]] bool run_pipeline(const request& job, reporter& report);
