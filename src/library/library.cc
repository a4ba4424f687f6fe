#include "library.h"

#include <unistd.h>

#include <cerrno>
#include <new>
#include <utility>

#include "banded_encoding.h"
#include "banded_reduction.h"
#include "pcx_reader.h"
#include "pipeline.h"
#include "processors.h"
#include "quarvel/streams.h"
#include "source_bytes.h"
#include "source_image.h"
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

// name_invalid for a name with a NUL byte, which the system would take only up to it: a caller's
// "out.pcx\0.png" would write a PNG file named out.pcx.
error check_name(const std::string& name) {
  if (name.find('\0') == std::string::npos) return {};
  return error(errc::name_invalid, {}, 0, name);
}

}  // namespace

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
  return reduce_palette_pcx_in_bands(*plan, size, written_as, on_progress, workers);
}

result<image> reduce_image(std::span<const std::uint8_t> file, const target& size,
                           std::optional<image_format> written_as, const progress& on_progress) {
  team workers(threads_to_use(size.threads));
  return reduce_image(file, size, written_as, on_progress, workers);
}

namespace {

// Opens the place, then encodes the file (so that a place that can't be opened costs no encoding)
// and puts it there whole.
template <typename Encode>
error put_in_place(const output_lookup& where, bool durable, bool replace, Encode&& encode) {
  if (!where.writable()) return where.refusal;
  file_replacement output(*where.place, durable, replace);
  if (!output.is_open()) return error::from_system(errc::output_unopenable, errno);
  const result<std::vector<std::uint8_t>> file = [&]() -> result<std::vector<std::uint8_t>> {
    try {
      return encode();
    } catch (const std::bad_alloc&) {
      return errc::output_no_memory;
    }
  }();
  if (!file.ok()) return file.failure();
  if (!output.write(*file) || !output.commit()) {
    if (output.kept_a_file()) return error(errc::output_exists);
    return error::from_system(errc::output_unwritable, errno);
  }
  return {};
}

}  // namespace

error write_output(const image& reduced, const output_lookup& where, bool durable, bool replace,
                   const progress& on_progress, team& workers) {
  error failed = put_in_place(where, durable, replace, [&] {
    report(on_progress, event::kind::encoding, {reduced.width(), reduced.height()});
    return encode_image(reduced, pcx_rows_on(workers));
  });
  if (!failed.ok()) return std::move(failed).about(reduced.format());
  report(on_progress, event::kind::saved, {}, reduced.format());
  return {};
}

error PCX::decode_from_file(const std::string& path) {
  // Every refusal is said of the PCX file that was to be read.
  constexpr image_format pcx = image_format::pcx;
  if (error refused = check_name(path); !refused.ok()) return refused;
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
  if (error refused = check_name(path); !refused.ok()) return refused;
  return put_in_place(find_output(path), true, true, [&] { return encode(); });
}

result<image> reduce_file(const request& job, const progress& on_progress) {
  return reduce_file(job, stream_conventions{}, on_progress);
}

result<image> reduce_file(const request& job, const stream_conventions& streams, const progress& on_progress) {
  for (const std::string* name : {&job.source, &job.output}) {
    if (error refused = check_name(*name); !refused.ok()) return refused;
  }
  source_bytes file;
  // The file's threads, for its reading, its walk and its encoding; started only if they are needed.
  team workers(threads_to_use(job.size.threads));
  const bool from_standard_input = streams.dash_is_standard_stream && job.source == "-";
  // A stream is judged by its first bytes before the rest is read: one that begins no format read
  // here is refused as it would be whole.
  const auto begins_an_image = [](std::span<const std::uint8_t> first) { return format_of_bytes(first).has_value(); };
  const read_outcome read = from_standard_input ? read_descriptor(STDIN_FILENO, file, begins_an_image)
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
  if (error failed = write_output(*reduced, *output, job.durable, job.replace, on_progress, workers); !failed.ok()) {
    return failed;
  }
  return reduced;
}

result<std::vector<std::uint8_t>> reduce_bytes(std::span<const std::uint8_t> file, const target& size,
                                               const progress& on_progress) {
  team workers(threads_to_use(size.threads));
  const result<image> reduced = reduce_image(file, size, size.format, on_progress, workers);
  if (!reduced.ok()) return reduced.failure();
  report(on_progress, event::kind::encoding, {reduced->width(), reduced->height()});
  return encode_image(*reduced, pcx_rows_on(workers));
}

}  // namespace quarvel
