// The steps of a reduction, over any run source (run_source.h): the source judged by its rule, the
// crop found, the size completed, the boxes marked, told as it goes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <utility>

#include "box_marker.h"
#include "crop.h"
#include "decoded_runs.h"
#include "otsu.h"
#include "pcx_reader.h"
#include "quarvel/image.h"
#include "quarvel/quarvel.h"
#include "source_image.h"

namespace quarvel {

inline void report(const progress& to, event::kind what, std::array<std::int64_t, 4> numbers = {},
                 std::optional<image_format> format = std::nullopt) {
  if (to) to(event{what, numbers, format});
}

// What the reduction needs to know of a source besides its runs.
struct source_facts {
  source_description about;
  const pcx_plan* pcx = nullptr;  // a palette PCX file, whose header and palette a PCX output keeps
};

// A first pass's runs are kept for the second up to this many bytes; beyond, the file is decoded
// again.
inline constexpr std::size_t run_record_bound = std::size_t{32} << 20;

// Whether the pixels are classed by lightness rather than by the first-pixel rule.
inline bool by_lightness(const source_facts& facts, const threshold& ink) {
  return !facts.about.palette || ink.how != threshold::rule::standard;
}

// The class of each value, paper 0 or ink 1, by lightness: Otsu's level over the whole image's
// histogram when asked for, which takes a walk of its own over `raw`.
template <typename Runs>
result<value_table> lightness_classes(const Runs& raw, const source_facts& facts, const threshold& ink, int& level) {
  const auto lightness_of = [&](std::size_t value) {
    return facts.about.palette ? lightness(facts.about.colours[value]) : static_cast<std::uint8_t>(value);
  };
  level = ink.how == threshold::rule::standard ? threshold::standard_level : ink.level;
  if (ink.how == threshold::rule::automatic) {
    std::array<std::uint64_t, 256> counts{};
    if (!count_values(raw, counts)) {
      if constexpr (requires { raw.failure(); }) return raw.failure();
      return error(errc::data_ends_early).about(facts.about.format);
    }
    lightness_histogram histogram{};
    for (std::size_t v = 0; v < counts.size(); ++v) histogram[lightness_of(v)] += counts[v];
    level = otsu_level(histogram);
  }
  value_table classes{};
  for (std::size_t v = 0; v < classes.size(); ++v) classes[v] = lightness_of(v) < level;
  return classes;
}

// The crop, by the rule the pixels are classed by: from the runs as they come, kept in `record`
// when the source is costly to decode again.
template <typename Runs>
result<drawing_scan> find_crop(const Runs& runs, bool classes, run_record* record) {
  if (record == nullptr) return classes ? scan_ink(runs) : scan_drawing(runs);
  const recording<Runs> kept{runs, *record};
  return classes ? scan_ink(kept) : scan_drawing(kept);
}

inline resolution scaled(resolution density, const drawing_scan& drawing, int w, int h) {
  density.x = density.x * w / drawing.width();
  density.y = density.y * h / drawing.height();
  return density;
}

// The reduction of a source from its runs (of classes, when `classes`), told as it goes.
template <typename Runs>
result<image> reduce_runs(const Runs& runs, const source_facts& facts, bool classes, int level, const target& size,
                          image_format written_as, const progress& on_progress) {
  const source_description& about = facts.about;
  std::optional<run_record> record;
  if (about.costly) record.emplace(about.width, about.height, classes ? 0 : -1, run_record_bound);
  result<drawing_scan> drawing = find_crop(runs, classes, record ? &*record : nullptr);
  if (!drawing.ok()) {
    if constexpr (requires { runs.failure(); }) {
      if (!runs.failure().ok()) return runs.failure();
    }
    error refused = drawing.failure();
    if (refused.code() == errc::no_drawing && classes) refused = error(errc::no_drawing, {-1, level});
    return std::move(refused).about(about.format);
  }
  report(on_progress, event::kind::clipping);
  report(on_progress, event::kind::clipped, {drawing->left, drawing->top, drawing->right, drawing->bottom});
  const result<target_size> wanted = size_for(size, drawing->width(), drawing->height());
  if (!wanted.ok()) return wanted.failure();
  const int w = wanted->width;
  const int h = wanted->height;
  report(on_progress, event::kind::scaling);
  if (error refused = check_target(w, h, drawing->width(), drawing->height()); !refused.ok()) return refused;
  output_traits traits;
  traits.format = written_as;
  // A palette PCX file written as PCX keeps its header and palette, and its indices.
  const bool keeps_pcx = facts.pcx != nullptr && !classes && written_as == image_format::pcx;
  if (keeps_pcx) {
    if (error refused = facts.pcx->layout.check_width(w); !refused.ok()) return std::move(refused).about(written_as);
    result<pcx_kept> kept = pcx_kept::of(facts.pcx->header, facts.pcx->palette);
    if (!kept.ok()) return kept.failure();
    traits.pcx = std::move(*kept);
  } else {
    if (written_as == image_format::pcx) {
      if (error refused = pcx_layout{8, 1}.check_width(w); !refused.ok()) return std::move(refused).about(written_as);
    }
    if (!classes) {
      traits.paper = about.colours[static_cast<std::size_t>(drawing->background)];
      traits.ink = about.colours[static_cast<std::size_t>(drawing->foreground)];
    }
    // Line art on a transparent page, judged by lightness, keeps its page: the paper takes the
    // alpha of the first pixel when that pixel is paper.
    if constexpr (requires { runs.first_alpha(); }) {
      if (classes && runs.first_value() == 0) traits.paper.alpha = runs.first_alpha();
    }
    traits.density = scaled(about.density, *drawing, w, h);
    traits.format = written_format(traits);
  }
  bitmap reduced;
  const int paper = keeps_pcx ? drawing->background : 0;
  if (!reduced.init(w, h, static_cast<std::uint8_t>(paper))) {
    return error(errc::target_no_memory, {std::int64_t{w} * h});
  }
  reduced.background = paper;
  reduced.foreground = keeps_pcx ? drawing->foreground : 1;
  if (record && record->complete()) mark_ink(*record, *drawing, reduced, size.boxes);
  else mark_ink(runs, *drawing, reduced, size.boxes);
  return image(std::move(reduced), std::move(traits));
}

// Tells the size, then reduces by the rule the source is judged by: `raw`, its values as they are,
// by the first-pixel rule; or the runs of the values' classes, which `classed` makes from their
// table, by lightness.
template <typename Runs, typename Classed>
result<image> reduce_by_rule(const Runs& raw, const Classed& classed, const source_facts& facts, const target& size,
                             image_format written_as, const progress& on_progress) {
  report(on_progress, event::kind::decoding, {facts.about.width, facts.about.height}, facts.about.format);
  if (!by_lightness(facts, size.ink)) return reduce_runs(raw, facts, false, 0, size, written_as, on_progress);
  int level = 0;
  const result<value_table> classes = lightness_classes(raw, facts, size.ink, level);
  if (!classes.ok()) return classes.failure();
  return reduce_runs(classed(*classes), facts, true, level, size, written_as, on_progress);
}

// The reduction of a source read row by row (every format but palette PCX).
result<image> reduce_source(const source_image& source, const target& size, std::optional<image_format> written_as,
                            const progress& on_progress);

// The facts of a palette PCX file, judged by plan_decoding.
source_facts palette_facts(const pcx_plan& plan);

// reduce_by_rule for a palette PCX file, from `raw`, a walk of its rows, and `classed`, which makes
// one of their classes; written as PCX unless `written_as` says another format.
template <typename Runs, typename Classed>
result<image> reduce_palette_pcx_by(const pcx_plan& plan, const Runs& raw, const Classed& classed, const target& size,
                                    std::optional<image_format> written_as, const progress& on_progress) {
  return reduce_by_rule(raw, classed, palette_facts(plan), size, written_as.value_or(image_format::pcx), on_progress);
}

// The reduction of a palette PCX file by its plain walk (pcx_reader.h), a row at a time.
result<image> reduce_palette_pcx(const pcx_plan& plan, const target& size, std::optional<image_format> written_as,
                                 const progress& on_progress);

}  // namespace quarvel
