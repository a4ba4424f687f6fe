// Reduction straight from a PCX file's pixel data, the decoded raster never held: one pass over the
// run-length stream finds the colours and the crop, a second maps each ink run inside the crop onto
// the boxes it falls in. It prints the same lines, and makes the same image, as decoding, get_colors,
// bitmap::clip and scale do on the raster; memory is the file and the result.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "pcx.h"
#include "pcx_rows.h"
#include "reduce.h"
#include "report.h"

// A file's drawing as the first pass found it.
struct scanned_drawing {
  file_plan plan;
  int background = -1;
  int foreground = -1;
  int left = 0, top = 0, right = 0, bottom = 0;  // the crop, both corners included

  int width() const { return right - left + 1; }
  int height() const { return bottom - top + 1; }
};

// The first pass: judges the file, detects paper and ink and finds the crop, printing what decoding,
// colour detection and cropping print. Nothing, after one line, when the file is refused or damaged,
// its colours can't be determined or it holds no ink. `file` must outlive the result.
std::optional<scanned_drawing> scan_drawing(std::span<const std::uint8_t> file,
                                            const std::string& name, reporter& report);

// The second pass: the crop reduced to w x h, or no image as new_scaled_image refuses one.
std::optional<PCX> scale_scanned(const scanned_drawing& drawing, int w, int h, reporter& report,
                                 box_bounds bounds = box_bounds::float_ratio);
