#include "reduction.h"

#include <unistd.h>

#include <cerrno>
#include <new>
#include <utility>

#include "banded.h"
#include "otsu.h"
#include "pcx_reader.h"
#include "quarvel/streams.h"
#include "reduce.h"
#include "scan.h"
#include "source_bytes.h"
#include "source_runs.h"
#include "team.h"
#include "writers.h"

namespace quarvel {
namespace {

error read_failure(const read_outcome& read) {
  switch (read.what) {
    case read_outcome::status::ok:
      return {};
    case read_outcome::status::cannot_open:
      return error::from_system(errc::source_unopenable, read.error);
    case read_outcome::status::not_regular:
      return error::from_system(errc::source_not_regular, read.error);
    case read_outcome::status::no_memory:
      return error(errc::source_no_memory);
    case read_outcome::status::read_error:
      return error::from_system(errc::source_unreadable, read.error);
  }
  return {};
}

// Where the output would go, or the refusal when it would destroy the source, a file the request
// keeps, or mix the image into the caller's lines. A place that can't be written is left for the writing to refuse, after the
// steps that come before it.
result<output_lookup> check_output(const request& job, const stream_conventions& streams, const file_id& source) {
  output_lookup where = find_output(job.output, streams.dash_is_standard_stream);
  if (!where.writable() || !where.place->exists()) return where;
  if (where.place->id == source) return errc::output_is_source;
  if (!job.replace && where.place->what == output_place::kind::regular_file) return errc::output_exists;
  if (streams.standard_output_taken && where.place->id == descriptor_file(STDOUT_FILENO)) {
    return errc::output_is_standard_output;
  }
  return where;
}

// What the reduction needs to know of a source besides its runs.
struct source_facts {
  source_description about;
  const pcx_plan* pcx = nullptr;  // a palette PCX file, whose header and palette a PCX output keeps
};

// A first pass's runs are kept for the second up to this many bytes; beyond, the file is decoded
// again.
constexpr std::size_t run_record_bound = std::size_t{32} << 20;

// Whether the pixels are classed by lightness rather than by the first-pixel rule.
bool by_lightness(const source_facts& facts, const threshold& ink) {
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
result<drawing_scan> scan(const Runs& runs, bool classes, run_record* record) {
  if (record == nullptr) return classes ? scan_ink(runs) : scan_drawing(runs);
  const recording<Runs> kept{runs, *record};
  return classes ? scan_ink(kept) : scan_drawing(kept);
}

result<drawing_scan> scan(const banded_plan& bands, bool, run_record*) { return scan_bands(bands); }

resolution scaled(resolution density, const drawing_scan& drawing, int w, int h) {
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
  result<drawing_scan> drawing = scan(runs, classes, record ? &*record : nullptr);
  if (!drawing.ok()) {
    if constexpr (requires { runs.failure(); }) {
      if (!runs.failure().ok()) return runs.failure();
    }
    error refused = drawing.failure();
    if (refused.code() == errc::no_drawing && classes) refused = error(errc::no_drawing, {-1, level});
    return std::move(refused).about(about.format);
  }
  tell(on_progress, event::kind::clipping);
  tell(on_progress, event::kind::clipped, {drawing->left, drawing->top, drawing->right, drawing->bottom});
  const result<target_size> wanted = size_for(size, drawing->width(), drawing->height());
  if (!wanted.ok()) return wanted.failure();
  const int w = wanted->width;
  const int h = wanted->height;
  tell(on_progress, event::kind::scaling);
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
  tell(on_progress, event::kind::decoding, {facts.about.width, facts.about.height}, facts.about.format);
  if (!by_lightness(facts, size.ink)) return reduce_runs(raw, facts, false, 0, size, written_as, on_progress);
  int level = 0;
  const result<value_table> classes = lightness_classes(raw, facts, size.ink, level);
  if (!classes.ok()) return classes.failure();
  return reduce_runs(classed(*classes), facts, true, level, size, written_as, on_progress);
}

result<std::unique_ptr<source_image>> open_source(std::span<const std::uint8_t> file, image_format format) {
  switch (format) {
    case image_format::pbm:
    case image_format::pgm:
    case image_format::ppm:
    case image_format::pnm:
    case image_format::pam:
      return open_pnm(file);
    case image_format::png:
      return open_png(file);
    case image_format::tiff:
      return open_tiff(file);
    case image_format::pcx:  // judged by reduce_image itself
      break;
  }
  return errc::unknown_format;
}

}  // namespace

result<image> reduce_source(const source_image& source, const target& size, std::optional<image_format> written_as,
                            const progress& on_progress) {
  const source_facts facts{source.description()};
  const value_table identity = identity_table();
  return reduce_by_rule(
      decoded_runs(source, identity), [&](const value_table& classes) { return decoded_runs(source, classes); },
      facts, size, written_as.value_or(facts.about.format), on_progress);
}

result<image> reduce_image(std::span<const std::uint8_t> file, const target& size,
                           std::optional<image_format> written_as, const progress& on_progress, team& workers) {
  const std::optional<image_format> format = format_of_bytes(file);
  // An empty file is refused as the PCX reader refuses it; one that begins as no format read here
  // concerns no format.
  if (file.empty()) return error(errc::header_too_short, {0}).about(image_format::pcx);
  if (!format) return error(errc::unknown_format, {file[0]});
  if (*format != image_format::pcx) {
    const result<std::unique_ptr<source_image>> source = open_source(file, *format);
    if (!source.ok()) return source.failure();
    return reduce_source(**source, size, written_as, on_progress);
  }
  const result<pcx_plan> plan = plan_decoding(file, true);
  if (!plan.ok()) return plan.failure();
  if (plan->layout.true_colour()) return reduce_source(*true_colour_source(*plan), size, written_as, on_progress);
  const source_facts facts{{image_format::pcx, plan->width(), plan->height(), true, palette_colours(*plan),
                            density_of(plan->header), false},
                           &*plan};
  // The rows are walked in bands (banded.h), on as many threads as may be taken when the file is
  // large enough to gain from them.
  const bool large = plan->line_stride * plan->layout.planes * plan->height() >= bytes_worth_starting_threads;
  team alone(1);
  file_bands walk(*plan, large ? workers : alone);
  return reduce_by_rule(
      walk.bands(), [&](const value_table& classes) { return walk.bands(&classes); }, facts, size,
      written_as.value_or(image_format::pcx), on_progress);
}

result<image> reduce_image(std::span<const std::uint8_t> file, const target& size,
                           std::optional<image_format> written_as, const progress& on_progress) {
  team workers(size.threads);
  return reduce_image(file, size, written_as, on_progress, workers);
}

namespace {

// Opens the place, then encodes the file (so that a place that can't be opened costs no encoding)
// and puts it there whole.
template <typename Encode>
error put_in_place(const output_lookup& where, bool durable, Encode&& encode) {
  if (!where.writable()) return where.refusal;
  file_replacement output(*where.place, durable);
  if (!output.is_open()) return error::from_system(errc::output_unopenable, errno);
  const result<std::vector<std::uint8_t>> file = [&]() -> result<std::vector<std::uint8_t>> {
    try {
      return encode();
    } catch (const std::bad_alloc&) {
      return errc::output_no_memory;
    }
  }();
  if (!file.ok()) return file.failure();
  if (!output.write(*file) || !output.commit()) return error::from_system(errc::output_unwritable, errno);
  return {};
}

}  // namespace

error write_output(const image& reduced, const output_lookup& where, bool durable, const progress& on_progress,
                   team& workers) {
  error failed = put_in_place(where, durable, [&] {
    tell(on_progress, event::kind::encoding, {reduced.width(), reduced.height()});
    return encode_image(reduced, workers);
  });
  if (!failed.ok()) return std::move(failed).about(reduced.format());
  tell(on_progress, event::kind::saved, {}, reduced.format());
  return {};
}

error PCX::decode_from_file(const std::string& path) {
  // Every refusal is said of the PCX file that was to be read.
  constexpr image_format pcx = image_format::pcx;
  source_bytes file;
  if (error failed = read_failure(read_regular_file(path, file)); !failed.ok()) return std::move(failed).about(pcx);
  const error decoded = decode(file.bytes());
  if (file.cut_short()) return error(errc::source_changed).about(pcx);
  if (!decoded.ok()) return decoded;
  switch (get_colors()) {
    case colours_found::paper_and_ink:
      return {};
    case colours_found::undetermined:
      return error(errc::colours_undetermined).about(pcx);
    case colours_found::blank:
      return error(errc::no_drawing, {background}).about(pcx);
  }
  return {};
}

error PCX::encode_to_file(const std::string& path) const {
  return put_in_place(find_output(path), true, [&] { return encode(); });
}

result<image> reduce_file(const request& job, const progress& on_progress) {
  return reduce_file(job, stream_conventions{}, on_progress);
}

result<image> reduce_file(const request& job, const stream_conventions& streams, const progress& on_progress) {
  source_bytes file;
  // The file's threads, for its reading, its walk and its encoding; started only if they are needed.
  team workers(job.size.threads);
  const bool from_standard_input = streams.dash_is_standard_stream && job.source == "-";
  const read_outcome read = from_standard_input ? read_descriptor(STDIN_FILENO, file)
                                                : read_regular_file(job.source, file, &workers);
  const image_format named = format_of_name(job.source).value_or(image_format::pcx);
  if (error failed = read_failure(read); !failed.ok()) return std::move(failed).about(named);
  const result<output_lookup> output = check_output(job, streams, read.id);
  if (!output.ok()) return output.failure();
  const bool to_standard_output = streams.dash_is_standard_stream && job.output == "-";
  const std::optional<image_format> written_as =
      job.size.format ? job.size.format : to_standard_output ? std::nullopt : format_of_name(job.output);
  result<image> reduced = reduce_image(file.bytes(), job.size, written_as, on_progress, workers);
  // What the readers made of the zeros in a file's lost pages, image or refusal, is not the file's.
  if (file.cut_short()) return error(errc::source_changed).about(named);
  file.release(workers);
  if (!reduced.ok()) return reduced;
  if (error failed = write_output(*reduced, *output, job.durable, on_progress, workers); !failed.ok()) return failed;
  return reduced;
}

result<std::vector<std::uint8_t>> reduce_bytes(std::span<const std::uint8_t> file, const target& size,
                                               const progress& on_progress) {
  team workers(size.threads);
  const result<image> reduced = reduce_image(file, size, size.format, on_progress, workers);
  if (!reduced.ok()) return reduced.failure();
  tell(on_progress, event::kind::encoding, {reduced->width(), reduced->height()});
  return encode_image(*reduced, workers);
}

}  // namespace quarvel
