#include "cli.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <new>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cli_options.h"
#include "console.h"
#include "files.h"
#include "preview.h"
#include "progress_meter.h"
#include "transcript.h"
#include "words.h"
#include "worker_threads.h"

namespace quarvel {

namespace {

constexpr int all_written = 0;
constexpr int reduction_failed = 1;
constexpr int usage_failed = 2;

// One reduction's lines, held back so that they can be printed together.
struct file_outcome {
  std::string progress;
  std::string errors;
  std::string preview;
  bool written = false;
  bool ran_short = false;      // failed for want of descriptors or memory
  bool out_of_memory = false;  // not even the lines could be held: the printer says so itself
};

// Whether a source is passed over for its output being there already: a regular file, or one a
// link there leads to.
bool passed_over(const request& job, const cli_options& options) {
  if (!options.skip_existing) return false;
  const output_lookup where = find_output(job.output, command_line_streams.dash_is_standard_stream);
  return where.place && where.place->what == output_place::kind::regular_file;
}

// Never throws, so that a worker thread never ends the program: whatever escapes is that file's
// failure.
file_outcome reduce_one(const request& job, const cli_options& options, int columns) noexcept {
  const bool preview = options.preview;
  file_outcome outcome;
  try {
    if (passed_over(job, options)) {
      outcome.written = true;
      return outcome;
    }
    std::ostringstream progress;
    std::ostringstream errors;
    transcript lines(progress, errors, words::voice::command_line, words::shown(job.source) + ": ");
    try {
      const result<image> written = reduce_and_tell(job, command_line_streams, lines);
      outcome.written = written.has_value();
      if (written.ok() && preview) outcome.preview = render_preview(*written, columns, options.glyphs);
    } catch (const std::bad_alloc&) {
      // The output may be written, but without its preview the run did not do all it was asked.
      outcome.written = false;
      lines.line(words::out_of_memory, true);
    } catch (const std::exception& unforeseen) {
      outcome.written = false;
      lines.line(words::internal_error(unforeseen.what()));
    } catch (...) {
      outcome.written = false;
      lines.line(words::internal_error(words::unknown_exception));
    }
    outcome.ran_short = lines.ran_short();
    outcome.progress = progress.str();
    outcome.errors = errors.str();
  } catch (...) {  // not even the lines could be held
    outcome = file_outcome{};
    outcome.ran_short = outcome.out_of_memory = true;
  }
  return outcome;
}

// Prints each reduction's lines once they and those of every reduction before it are in, so that
// the output is the same however many run at once and whichever finishes first.
class ordered_printer {
 public:
  ordered_printer(const std::vector<request>& jobs, bool verbose, std::ostream& out, std::ostream& err,
                  progress_meter& meter)
      : jobs_(jobs), waiting_(jobs.size()), verbose_(verbose), out_(out), err_(err), meter_(meter) {}

  // Allocates nothing, so that an outcome that could not hold its lines is still said.
  void publish(std::size_t index, file_outcome outcome) {
    meter_.finished(outcome.written);
    const std::lock_guard<std::mutex> lock(mutex_);
    const progress_meter::hold meter_off(meter_);
    waiting_[index] = std::move(outcome);
    for (; next_ < waiting_.size() && waiting_[next_]; ++next_) {
      const file_outcome& ready = *waiting_[next_];
      if (verbose_) out_ << ready.progress;
      out_ << ready.preview << std::flush;
      err_ << ready.errors;
      if (ready.out_of_memory) err_ << jobs_[next_].source << ": " << words::out_of_memory << '\n';
      err_ << std::flush;
      ++(ready.written ? written_ : failed_);
      waiting_[next_].reset();
    }
  }

  // Once every reduction is published.
  std::size_t written() const { return written_; }
  std::size_t failed() const { return failed_; }

 private:
  std::mutex mutex_;
  const std::vector<request>& jobs_;
  std::vector<std::optional<file_outcome>> waiting_;
  std::size_t next_ = 0;
  std::size_t written_ = 0;
  std::size_t failed_ = 0;
  bool verbose_;
  std::ostream& out_;
  std::ostream& err_;
  progress_meter& meter_;
};

// `lines` takes the progress lines, and the preview and the count.
int run_reductions(const cli_options& options, std::ostream& lines, std::ostream& err) {
  const std::vector<request>& jobs = options.reductions;
  const int columns = options.preview ? terminal_columns(std::getenv("COLUMNS"), STDOUT_FILENO) : 0;
  // On a terminal a line says how far the run has got, once it has taken a while; it is gone before
  // the count below.
  std::optional<progress_meter> meter(std::in_place, !options.quiet && ::isatty(STDERR_FILENO) ? STDERR_FILENO : -1,
                                      jobs.size(), progress_delay(std::getenv("QUARVEL_PROGRESS_DELAY_MS")));
  if (options.verbose) {
    for (const std::string& note : options.notes) lines << note << '\n';
  }
  ordered_printer printer(jobs, options.verbose, lines, err, *meter);
  std::atomic<std::size_t> next_job{0};
  const std::size_t threads = std::min<std::size_t>(options.jobs, jobs.size());
  // A reduction that ran short of descriptors or memory while others ran is tried again alone, at
  // the end, so that the results don't depend on how many ran at once.
  std::mutex retry_mutex;
  std::vector<std::size_t> retry;
  retry.reserve(jobs.size());  // so that a worker never needs memory to put a reduction aside
  const auto work = [&] {
    for (std::size_t i = next_job++; i < jobs.size(); i = next_job++) {
      file_outcome outcome = reduce_one(jobs[i], options, columns);
      if (outcome.ran_short && threads > 1) {
        const std::lock_guard<std::mutex> lock(retry_mutex);
        retry.push_back(i);
      } else {
        printer.publish(i, std::move(outcome));
      }
    }
  };
  fit_the_heap_to_a_memory_limit();
  {
    // This thread works too; the helpers there are share the work, and are joined at the end of the
    // block.
    const worker_threads helpers(threads - 1, work);
    work();
  }
  std::sort(retry.begin(), retry.end());
  for (const std::size_t i : retry) printer.publish(i, reduce_one(jobs[i], options, columns));
  meter.reset();
  if (options.batch && !options.quiet && printer.failed() > 0) {
    err << words::batch_count(printer.written(), printer.failed()) << std::flush;
  }
  return printer.failed() == 0 ? all_written : reduction_failed;
}

int refuse(std::ostream& err, const std::string& line) {
  err << words::usage_error(line) << std::flush;
  return usage_failed;
}

}  // namespace

int run_command_line(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  const command_line command = parse_command_line(argc, argv);
  switch (command.what) {
    case command_line::outcome::show:
      out << command.text << std::flush;
      return all_written;
    case command_line::outcome::usage_error:
      return refuse(err, command.text);
    case command_line::outcome::run:
      break;
  }
  const checked_paths checked = check_paths(command.options);
  if (checked.problem) return refuse(err, *checked.problem);
  // The image alone goes to standard output when it is written there; every line goes to errors.
  return run_reductions(command.options, checked.writes_standard_output ? err : out, err);
}

}  // namespace quarvel
