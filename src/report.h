// Where the lines of a run go. Every step announces its progress and its failures in the system's
// own words through a reporter handed in by the front end, which decides the streams: the dialogue
// sends both kinds to standard output.
#pragma once

#include <ostream>
#include <string_view>

class reporter {
 public:
  reporter(std::ostream& progress, std::ostream& errors) : progress_(progress), errors_(errors) {}

  // Each call prints one line; the newline is added here.
  void progress(std::string_view line) { progress_ << line << '\n'; }
  void error(std::string_view line) { errors_ << line << '\n'; }

 private:
  std::ostream& progress_;
  std::ostream& errors_;
};
