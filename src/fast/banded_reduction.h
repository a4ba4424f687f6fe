// A palette PCX file reduced by its walks in bands (bands.h), on the team's threads when it is large
// enough to gain from them; by the plain walk on the caller's thread when the fast walks are off
// (walk_choice.h).
#pragma once

#include <optional>

#include "pcx_reader.h"
#include "quarvel/quarvel.h"

namespace quarvel {

class team;

result<image> reduce_palette_pcx_in_bands(const pcx_plan& plan, const target& size,
                                          std::optional<image_format> written_as, const progress& on_progress,
                                          team& workers);

}  // namespace quarvel
