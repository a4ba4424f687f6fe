#include "banded_reduction.h"

#include "bands.h"
#include "pipeline.h"
#include "team.h"
#include "walk_choice.h"

namespace quarvel {

result<image> reduce_palette_pcx_in_bands(const pcx_plan& plan, const target& size,
                                          std::optional<image_format> written_as, const progress& on_progress,
                                          team& workers) {
  if (!fast_walks_on()) return reduce_palette_pcx(plan, size, written_as, on_progress);
  const bool large = plan.line_stride * plan.layout.planes * plan.height() >= bytes_worth_starting_threads;
  team alone(1);
  file_bands walk(plan, large ? workers : alone);
  return reduce_palette_pcx_by(
      plan, walk.bands(), [&](const value_table& classes) { return walk.bands(&classes); }, size, written_as,
      on_progress);
}

}  // namespace quarvel
