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
};

// Runs the whole reduction, each step printing its own lines. Returns the image written to the
// output file; on any failure one line says why, nothing is written and nothing is returned.
[[nodiscard]] std::optional<PCX> run_pipeline(const request& job, reporter& report);
