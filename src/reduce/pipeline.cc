#include "pipeline.h"

namespace quarvel {

result<image> reduce_source(const source_image& source, const target& size, std::optional<image_format> written_as,
                            const progress& on_progress) {
  const source_facts facts{source.description()};
  const value_table identity = identity_table();
  return reduce_by_rule(
      decoded_runs(source, identity), [&](const value_table& classes) { return decoded_runs(source, classes); },
      facts, size, written_as.value_or(facts.about.format), on_progress);
}

source_facts palette_facts(const pcx_plan& plan) {
  return {{image_format::pcx, plan.width(), plan.height(), true, palette_colours(plan), density_of(plan.header), false},
          &plan};
}

result<image> reduce_palette_pcx(const pcx_plan& plan, const target& size, std::optional<image_format> written_as,
                                 const progress& on_progress) {
  return reduce_palette_pcx_by(
      plan, plan, [&](const value_table& classes) { return classified_runs<pcx_plan>{plan, classes}; }, size,
      written_as, on_progress);
}

}  // namespace quarvel
