// A PCX file's rows coded in bands on a team's threads, each band into a buffer of its own, the
// buffers joined in order (writers.h's pcx_rows_coder); on the caller's thread when the fast walks
// are off (walk_choice.h).
#pragma once

#include <cstdint>
#include <vector>

#include "writers.h"

namespace quarvel {

class team;

// The rows step of the PCX writer on `workers`, which outlives it.
pcx_rows_step pcx_rows_on(team& workers);

// encode_pcx, its rows coded on `workers` when they are many.
result<std::vector<std::uint8_t>> encode_pcx_on(const bitmap& image, const pcx_kept& kept, team& workers);

}  // namespace quarvel
