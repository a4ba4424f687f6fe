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
  // concerns even where the line itself does not. A `detailed` reporter's lines add the reason or
  // the numbers where the dialogue's words are fixed without them.
  reporter(std::ostream& progress, std::ostream& errors, std::string error_prefix = {},
           bool detailed = false)
      : progress_(progress), errors_(errors), error_prefix_(std::move(error_prefix)),
        detailed_(detailed) {}

  // Each call prints one line; the newline is added here.
  void progress(std::string_view line) { progress_ << line << '\n'; }
  void error(std::string_view line) { errors_ << error_prefix_ << line << '\n'; }
  // A failure for want of descriptors or memory, which may not recur when fewer reductions run at
  // once.
  void shortage(std::string_view line) {
    ran_short_ = true;
    error(line);
  }
  void error(std::string_view line, bool ran_short) { ran_short ? shortage(line) : error(line); }

  bool detailed() const { return detailed_; }
  bool ran_short() const { return ran_short_; }

 private:
  std::ostream& progress_;
  std::ostream& errors_;
  std::string error_prefix_;
  bool detailed_;
  bool ran_short_ = false;
};
