// Where the lines of a run go. The library tells events and returns errors; a transcript, handed in
// by the front end, says them in the system's words on the streams the front end chose: the
// dialogue sends both kinds to standard output; the command line sends errors apart, each naming
// its file.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <utility>

#include "quarvel/quarvel.h"
#include "quarvel/streams.h"
#include "words.h"

namespace quarvel {

class transcript {
 public:
  // `error_prefix` begins every error line, so that the command line can name the source an error
  // concerns even where the line itself does not.
  transcript(std::ostream& progress_lines, std::ostream& error_lines, words::voice speaker,
             std::string error_prefix = {})
      : progress_(progress_lines), errors_(error_lines), speaker_(speaker),
        error_prefix_(std::move(error_prefix)) {}

  // Each call prints one line; the newline is added here.
  void said(const event& reached, const words::subject& files) {
    progress_ << words::progress_line(reached, files) << '\n';
  }
  void failed(const error& failure, const words::subject& files) {
    ran_short_ = ran_short_ || failure.ran_short();
    line(words::error_line(failure, files, speaker_));
  }
  // A failure the front end itself words; `ran_short` when it was for want of memory.
  void line(std::string_view text, bool ran_short = false) {
    ran_short_ = ran_short_ || ran_short;
    errors_ << error_prefix_ << text << '\n';
  }

  // Whether a failure was for want of descriptors or memory, which may not recur when fewer
  // reductions run at once.
  bool ran_short() const { return ran_short_; }

 private:
  std::ostream& progress_;
  std::ostream& errors_;
  words::voice speaker_;
  std::string error_prefix_;
  bool ran_short_ = false;
};

// Runs the reduction through the library and says how it went in `lines`: the one path both front
// ends take.
inline result<image> reduce_and_tell(const request& job, const stream_conventions& streams, transcript& lines) {
  const words::subject files{job.source, job.output};
  result<image> written = reduce_file(job, streams, [&](const event& reached) { lines.said(reached, files); });
  if (!written.ok()) lines.failed(written.failure(), files);
  return written;
}

}  // namespace quarvel
