// Which walk each pass over a palette PCX file's rows takes: the one place that decides it, and the
// switch that turns the fast walks off for the whole program.
#pragma once

#include <cstdint>

#include "packed_row_runs.h"
#include "pcx_reader.h"

namespace quarvel {

// The walks over a palette PCX file's rows.
enum class walk : std::uint8_t {
  plain,             // every run, by the reader's plain walk (pcx_reader.h's for_each_run_in)
  rows_off_paper,    // a row at a time, the paper's runs left out or merged (walk_rows with a filter)
  units_off_paper,   // run-length coded rows of one plane a vector block at a time, only the units
                     // of values other than the paper handed on (paper_walks.h)
  in_place,          // stored 8-bit rows read where they lie, many bytes at a time (bands.cc)
  units_by_offsets,  // the marking: units other than the paper's handed to the marker by their
                     // offsets in the band (field_marking.h)
};

enum class pass : std::uint8_t {
  crop,     // paper, ink and the crop: only where the values other than the first pixel's lie counts
  marking,  // the boxes: only the ink's runs count
};

// How the walks may pass over the paper: as measured fastest, or always by the vector walks where
// they apply (the tests and the fuzz target), or by the plain walk, which the tests hold the others to.
enum class paper_walk : std::uint8_t { measured, vector, every_unit };

struct chosen_walk {
  walk how;
  run_filter filter;  // the runs the walk may leave out or merge; none for the plain walk
};

// The walk a pass takes over `plan`'s rows, whose values are classes (judged by lightness) or are
// as they are, for a pass that allows `wanted` (its skip the paper, its merge_gap what the pass may
// merge across: any_gap for the crop, the marker's gap for the marking):
//
//   rows                            crop               marking
//   classes, or every_unit asked    plain              plain
//   stored 8-bit, one plane         in_place           in_place
//   run-length coded, one plane     units_off_paper    units_by_offsets
//   any other layout                rows_off_paper     rows_off_paper; plain where a box holds no
//                                                      pixel (no gap may be merged), unless vector
//                                                      is asked
//
// Classes are walked whole: their runs are long wherever the values' are. Where only the columns
// each value spans count (any gap merged), a vector block of run-length coded rows costs about what
// one unit does, and a packed row of paper and one value a few operations a word: each wins on every
// drawing measured.
chosen_walk choose_walk(const pcx_plan& plan, bool classes, paper_walk paper, pass step, run_filter wanted);

// The walk that leaves out `filter`'s skip: the vector walk over units where the rows are run-length
// coded in one plane and the walk can merge as the filter asks (rows of 1, 2 and 4 bits only where
// any gap is merged, and their skip fits a field), else a row at a time.
walk off_paper_walk(const pcx_plan& plan, run_filter filter);

// The switch of the fast wing, for the whole program: off, a palette PCX file is reduced by the
// plain walk on the caller's thread (pipeline.h's reduce_palette_pcx) and a PCX output's rows are
// coded there too (banded_encoding.h), as the differential tests and the PCX fuzz target do to hold
// the fast walks to the plain one. On until turned off.
bool fast_walks_on();
void turn_fast_walks(bool on);

}  // namespace quarvel
