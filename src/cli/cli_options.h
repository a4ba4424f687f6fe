// The command line read into the reductions it asks for, and checked before any file is touched.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "preview.h"
#include "quarvel/quarvel.h"
#include "quarvel/streams.h"

namespace quarvel {

// The command line's streams: "-" is standard input as the source and standard output as the output.
inline constexpr stream_conventions command_line_streams{.dash_is_standard_stream = true};

// What a valid command line asks for.
struct cli_options {
  std::vector<request> reductions;     // one for each source, in the order given
  bool batch = false;                  // -d or --suffix: each source named by its own name
  std::optional<std::string> out_dir;  // each source is written here under its own name
  bool verbose = false;                // each reduction's steps in the dialogue's words
  bool quiet = false;                  // errors only: no count of a batch's failures, no progress line
  bool preview = false;                // each result drawn in the terminal once it is saved
  preview_glyphs glyphs = preview_glyphs::blocks;  // the preview's, from the locale
  bool skip_existing = false;          // a source whose output is there already is passed over
  unsigned jobs = 1;                   // how many reductions may run at once
  std::vector<std::string> notes;      // said before the run under -v: what was taken otherwise than asked
};

// What the arguments come to.
struct command_line {
  enum class outcome {
    run,          // `options` holds the reductions
    show,         // `text` is the help or the version, printed before ending with status 0
    usage_error,  // `text` is the line that says what is wrong, printed before ending with status 2
  };
  outcome what = outcome::run;
  std::string text;
  cli_options options;
};

// Reads the arguments (argv[0] is the program's name) without looking at any file: the size, the
// options, and each source with the output it is written to. A usage error is an unknown option, a
// missing, malformed or second size, a size or job count below 1 or beyond 32 bits, the wrong number
// of file names, or a source whose path names no file to write into the out-dir.
command_line parse_command_line(int argc, const char* const* argv);

// What the file system says of the reductions' paths.
struct checked_paths {
  std::optional<std::string> problem;   // the usage error, if any
  bool writes_standard_output = false;  // an output is standard output itself, by "-" or a path
};

// Checks the reductions against the file system without changing anything: the out-dir must be a
// directory, a single output must not be one, no two reductions may write the same output (the same
// file, links followed), and no output may be the same file as a source.
checked_paths check_paths(const cli_options& options);

}  // namespace quarvel
