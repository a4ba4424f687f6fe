#include "reduction.h"

#include <unistd.h>

#include <cerrno>
#include <new>
#include <utility>

#include "pcx_reader.h"
#include "reduce.h"
#include "scan.h"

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

// Where the output would go, or the refusal when it would destroy the source or mix the image into
// the caller's lines. A place that can't be written is left for the writing to refuse, after the
// steps that come before it.
result<output_lookup> check_output(const request& job, const file_id& source) {
  output_lookup where = find_output(job.output, job.dash_is_standard_stream);
  if (!where.writable() || !where.place->exists()) return where;
  if (where.place->id == source) return errc::output_is_source;
  if (job.standard_output_taken && where.place->id == descriptor_file(STDOUT_FILENO)) {
    return errc::output_is_standard_output;
  }
  return where;
}

}  // namespace

result<PCX> reduce_pcx(std::span<const std::uint8_t> file, const target& size, const progress& on_progress) {
  const result<pcx_plan> plan = plan_decoding(file);
  if (!plan) return plan.failure();
  tell(on_progress, event::kind::decoding, {plan->width(), plan->height()});
  const result<drawing_scan> drawing = scan_drawing(*plan);
  if (!drawing) return drawing.failure();
  tell(on_progress, event::kind::clipping);
  tell(on_progress, event::kind::clipped, {drawing->left, drawing->top, drawing->right, drawing->bottom});
  const result<target_size> wanted =
      complete_size(size.width, size.height, drawing->width(), drawing->height());
  if (!wanted) return wanted.failure();
  const int w = wanted->width;
  const int h = wanted->height;
  tell(on_progress, event::kind::scaling);
  if (error refused = check_target(w, h, drawing->width(), drawing->height())) return refused;
  if (error refused = plan->layout.check_width(w)) return refused;
  result<pcx_carry> carried = pcx_carry::of(plan->header, plan->palette);
  if (!carried) return carried.failure();
  bitmap reduced;
  if (!reduced.init(w, h, static_cast<std::uint8_t>(drawing->background))) {
    return error(errc::target_no_memory, {std::int64_t{w} * h});
  }
  reduced.background = drawing->background;
  reduced.foreground = drawing->foreground;
  mark_ink(*plan, *drawing, reduced, size.boxes);
  return PCX(std::move(reduced), std::move(*carried));
}

error write_output(const PCX& image, const output_lookup& where, bool durable, const progress& on_progress) {
  if (!where.writable()) return where.refusal;
  file_replacement output(*where.place, durable);
  if (!output.is_open()) return error::from_system(errc::output_unopenable, errno);
  tell(on_progress, event::kind::encoding, {image.width(), image.height()});
  const result<std::vector<std::uint8_t>> file = [&]() -> result<std::vector<std::uint8_t>> {
    try {
      return image.encode();
    } catch (const std::bad_alloc&) {
      return errc::output_no_memory;
    }
  }();
  if (!file) return file.failure();
  if (!output.write(*file) || !output.commit()) return error::from_system(errc::output_unwritable, errno);
  tell(on_progress, event::kind::saved);
  return {};
}

error PCX::decode_from_file(const std::string& path) {
  file_bytes file;
  if (error failed = read_failure(read_regular_file(path, file))) return failed;
  if (error failed = decode(file)) return failed;
  switch (get_colors()) {
    case colors_found::paper_and_ink:
      return {};
    case colors_found::undetermined:
      return error(errc::colors_undetermined);
    case colors_found::blank:
      return error(errc::no_drawing, {background});
  }
  return {};
}

error PCX::encode_to_file(const std::string& path) const {
  return write_output(*this, find_output(path), true, {});
}

result<PCX> reduce_file(const request& job, const progress& on_progress) {
  file_bytes file;
  const bool from_standard_input = job.dash_is_standard_stream && job.source == "-";
  const read_outcome read = from_standard_input ? read_descriptor(STDIN_FILENO, file)
                                                : read_regular_file(job.source, file);
  if (error failed = read_failure(read)) return failed;
  const result<output_lookup> output = check_output(job, read.id);
  if (!output) return output.failure();
  result<PCX> reduced = reduce_pcx(file, job.size, on_progress);
  if (!reduced) return reduced;
  if (error failed = write_output(*reduced, *output, job.durable, on_progress)) return failed;
  return reduced;
}

result<std::vector<std::uint8_t>> reduce_bytes(std::span<const std::uint8_t> file, const target& size,
                                               const progress& on_progress) {
  const result<PCX> reduced = reduce_pcx(file, size, on_progress);
  if (!reduced) return reduced.failure();
  tell(on_progress, event::kind::encoding, {reduced->width(), reduced->height()});
  return reduced->encode();
}

}  // namespace quarvel
