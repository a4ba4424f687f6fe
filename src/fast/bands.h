// A palette PCX file's rows walked in bands on a team's threads at once, for both passes of a
// reduction, with the results of one walk of the whole: each band begins where a row begins, its
// place in the run-length data found from the data's chunks (stream_chunks.h).
#pragma once

#include <cstdint>
#include <optional>

#include "paper_walks.h"
#include "walk_choice.h"
#include "box_marker.h"
#include "crop.h"
#include "decoded_runs.h"
#include "stream_chunks.h"
#include "team.h"

namespace quarvel {

struct banded_plan {
  const pcx_plan& plan;
  team& workers;
  const chunked_stream* chunks;          // of run-length data; null for stored rows, and for
                                         // run-length data walked as one band (on one thread)
  const value_table* classes = nullptr;  // the values' classes when judged by lightness, else the values
  paper_walk paper = paper_walk::measured;  // how the walks may pass over the paper (walk_choice.h)
};

// What a file's bands need, made and kept together: the team that walks them, and for run-length
// data on more than one thread its chunks, counted on the team.
class file_bands {
 public:
  file_bands(const pcx_plan& plan, team& workers);
  file_bands(const file_bands&) = delete;
  file_bands& operator=(const file_bands&) = delete;

  // The bands, their values classes when `classes` is given.
  banded_plan bands(const value_table* classes = nullptr) {
    return {plan_, workers_, chunks_ ? &*chunks_ : nullptr, classes};
  }

 private:
  const pcx_plan& plan_;
  team& workers_;
  std::optional<chunked_stream> chunks_;
};

// One walk of the whole, as a run source.
template <typename Visit>
bool for_each_run(const banded_plan& bands, Visit&& visit) {
  if (bands.classes == nullptr) return for_each_run(bands.plan, visit);
  return for_each_run(classified_runs<pcx_plan>{bands.plan, *bands.classes}, visit);
}

// Pass 1, by the first-pixel rule or, with classes, by ink alone (crop.h).
result<drawing_scan> scan_bands(const banded_plan& bands);

// Pass 1 as the pipeline (pipeline.h) takes it: the bands keep no record of their runs, as walking
// them again costs less. Declared here, beside mark_ink, so that the pipeline's templates find both
// for bands rather than their own walks of a run source.
class run_record;
result<drawing_scan> find_crop(const banded_plan& bands, bool classes, run_record* record);

// Pass 2 (box_marker.h), as mark_ink does it.
void mark_ink(const banded_plan& bands, const drawing_scan& drawing, bitmap& target, box_bounds bounds);

}  // namespace quarvel
