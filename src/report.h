// Where the lines of a run go. Every step announces its progress and its failures in the system's
// own words through a reporter handed in by the front end, which decides the streams: the dialogue
// sends both kinds to standard output; the command line sends errors apart, each naming its file.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <utility>

class reporter {
 public:
  // `error_prefix` begins every error line, so that the command line can name the source an error
  // concerns even where the line itself does not.
  reporter(std::ostream& progress, std::ostream& errors, std::string error_prefix = {})
      : progress_(progress), errors_(errors), error_prefix_(std::move(error_prefix)) {}

  // Each call prints one line; the newline is added here.
  void progress(std::string_view line) { progress_ << line << '\n'; }
  void error(std::string_view line) { errors_ << error_prefix_ << line << '\n'; }

 private:
  std::ostream& progress_;
  std::ostream& errors_;
  std::string error_prefix_;
};
