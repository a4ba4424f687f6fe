/*
 * Turns the program's arguments into a list of reductions, then compares the paths those
 * reductions name. parse_command_line comes first: it lets CLI11 split the arguments, reads the
 * numbers itself, and fills one request per output from a shared template. Its result is text to
 * show, a usage error, or options ready to run, so parse errors come back as values rather than
 * exceptions. check_paths takes those options and asks the file system what the paths lead to,
 * which the parsing step leaves alone. Both report only the first problem they meet.
 */
#include "cli_options.h"

#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <map>
#include <memory>
#include <string_view>
#include <thread>
#include <utility>

#include "files.h"

namespace {

constexpr const char* synopsis =
    "Usage: quarvel SOURCE OUTPUT (--width N | --height N | --size WxH) [OPTIONS]\n"
    "       quarvel (--width N | --height N | --size WxH) -o DIR [OPTIONS] SOURCE...\n"
    "       quarvel --help | --version\n"
    "       quarvel      (no arguments: the dialogue asks for everything)\n";

constexpr const char* description =
    "Shrinks line drawings stored as PCX images so that thin strokes survive: each\n"
    "output pixel is ink whenever the block of source pixels it stands for holds ink.\n";

constexpr const char* footer =
    "SOURCE - reads standard input; OUTPUT - writes the image to standard output.\n"
    "Progress goes to standard output in the dialogue's words (--quiet leaves it\n"
    "out), or to standard error when the image goes to standard output; errors go\n"
    "to standard error, each line beginning with the name of the source it\n"
    "concerns. With --out-dir a last line says how many outputs were written and\n"
    "how many failed. Exit status: 0 when every output was written, 1 when a\n"
    "reduction failed or a line could not be written, 2 for a usage error (then\n"
    "nothing is written).\n"
    "\n"
    "Examples:\n"
    "  quarvel drawing.pcx small.pcx --width 100\n"
    "  quarvel --size 320x --out-dir small --preview scans/*.pcx";

// The usage lines, which also name the file arguments, in place of the library's one line.
class synopsis_formatter : public CLI::Formatter {
 public:
  // CLI11 calls these two while building the help text. The empty positionals section keeps the
  // bare "files" argument out of the help, since the synopsis already shows where SOURCE and
  // OUTPUT go.
  std::string make_usage(const CLI::App*, std::string) const override { return synopsis; }
  std::string make_positionals(const CLI::App*) const override { return {}; }
};

// Reads `text` as a whole number from 1 up that fits 32 bits. Otherwise returns the line that says
// why not, beginning with `what`.
std::optional<std::string> read_positive(std::string_view text, const std::string& what,
                                         int& value) {
  // Built before a plus sign is stripped, so that the message quotes the text as it was typed.
  const std::string quoted = what + " \"" + std::string(text) + "\"";
  // from_chars accepts a minus but no plus. The plus goes only when a digit follows: "+5" reads as
  // 5, while "+-5" keeps its plus and is refused as not a whole number. The cast is needed because
  // isdigit is undefined for negative char values.
  if (text.size() > 1 && text[0] == '+' && std::isdigit(static_cast<unsigned char>(text[1]))) {
    text.remove_prefix(1);
  }
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Out of range covers both ends, so the sign picks the message: "-99999999999" is less than 1,
  // "99999999999" is larger than 2147483647.
  if (error == std::errc::result_out_of_range) {
    return quoted + (text.starts_with('-') ? " is less than 1." : " is larger than 2147483647.");
  }
  // from_chars stops at the first character it can't use, so "12px" parses as 12 without an error;
  // comparing `end` with the end of the text catches it. Empty text fails through `error`. `value`
  // may already have been written when the text is refused, so callers must not use it then.
  if (error != std::errc() || end != text.data() + text.size()) {
    return quoted + " is not a whole number.";
  }
  if (value < 1) return quoted + " is less than 1.";
  return std::nullopt;
}

// WxH, Wx or xH: a missing side stays derive_side.
std::optional<std::string> read_size(std::string_view text, int& width, int& height) {
  // Leads each message, as in: --size 0x200: the width "0" is less than 1.
  const std::string what = "--size " + std::string(text) + ":";
  const auto x = text.find('x');
  // A lone "x" would leave both sides missing, with nothing to derive either from. With more than
  // one x the first one splits: "3x4x5" gives the height "4x5", which read_positive refuses.
  if (x == std::string_view::npos || text.size() == 1) {
    return what + " give the size as WxH, Wx or xH.";
  }
  const std::string_view given_width = text.substr(0, x);
  const std::string_view given_height = text.substr(x + 1);
  if (!given_width.empty()) {
    if (auto why = read_positive(given_width, what + " the width", width)) return why;
  }
  if (!given_height.empty()) {
    if (auto why = read_positive(given_height, what + " the height", height)) return why;
  }
  return std::nullopt;
}

command_line usage_error(std::string line) {
  return {command_line::outcome::usage_error, std::move(line), {}};
}

}  // namespace

command_line parse_command_line(int argc, const char* const* argv) {
  CLI::App app(description, "quarvel");
  app.formatter(std::make_shared<synopsis_formatter>());
  app.get_formatter()->column_width(20);
  app.footer(footer);

  // CLI11 writes into these variables during parse, so they must outlive it. The numbers are taken
  // as text so that read_positive words the refusals, not the library's own conversion.
  std::string width_text, height_text, size_text, jobs_text, out_dir;
  bool full_coverage = false;
  cli_options options;
  std::vector<std::string> files;
  CLI::Option* width = app.add_option("--width", width_text,
                                      "Output width in pixels; the height keeps the\n"
                                      "drawing's proportions")
                           ->option_text("N");
  CLI::Option* height = app.add_option("--height", height_text,
                                       "Output height in pixels; the width keeps the\n"
                                       "drawing's proportions")
                            ->option_text("N");
  CLI::Option* size = app.add_option("--size", size_text,
                                     "Output width and height; Wx or xH derives the\n"
                                     "missing side as --width or --height does")
                          ->option_text("WxH");
  // An exclusion in CLI11 works both ways, so these two statements cover all three pairs. At most
  // one size option is therefore present when the values are read below.
  width->excludes(height)->excludes(size);
  height->excludes(size);
  CLI::Option* dir = app.add_option("-o,--out-dir", out_dir,
                                    "Write each SOURCE into DIR under its own name")
                         ->option_text("DIR");
  // `needs` makes --jobs without --out-dir a parse error, reported as a usage error.
  CLI::Option* jobs = app.add_option("--jobs", jobs_text,
                                     "With --out-dir: how many sources to reduce at\n"
                                     "once (default: the number of processors)")
                          ->option_text("N")
                          ->needs(dir);
  app.add_flag("--full-coverage", full_coverage,
               "Bound the reduction boxes by the exact ratio, so\n"
               "that every source column and row is examined and a\n"
               "stroke on the far edge is kept; without it the boxes\n"
               "follow a 32-bit ratio, as the dialogue's do, which\n"
               "can leave out the last column or row");
  bool no_sync = false;
  app.add_flag("--no-sync", no_sync,
               "Don't flush each output to the disk before it\n"
               "replaces the old file: faster for many small files,\n"
               "but a power cut soon after can lose or empty them");
  app.add_flag("-q,--quiet", options.quiet,
               "Print errors only (and the preview, if asked for)");
  app.add_flag("--preview", options.preview,
               "Draw each result in the terminal once it is saved,\n"
               "reduced again to the terminal's width (COLUMNS)\n"
               "when wider");
  app.set_version_flag("--version", "quarvel " QUARVEL_VERSION, "Print the name and version");
  // A name without dashes makes this positional; the vector takes any number of names in the order
  // given, and their count is checked further down.
  app.add_option("files", files);

  try {
    // Help and version requests also arrive as exceptions, and both types derive from ParseError.
    // Their handlers must stay ahead of the general one, or --help would end as a usage error.
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    return {command_line::outcome::show, app.help(), {}};
  } catch (const CLI::CallForVersion& version) {
    return {command_line::outcome::show, std::string(version.what()) + "\n", {}};
  } catch (const CLI::ParseError& e) {
    return usage_error(e.what());
  }

  // The template for every reduction: the settings are filled in once, then each push_back copies
  // it with its own source and output. A side that isn't given keeps the request's default.
  request job;
  job.boxes = full_coverage ? box_bounds::exact_ratio : box_bounds::float_ratio;
  job.dash_is_standard_stream = true;
  job.durable = !no_sync;
  std::optional<std::string> why;
  if (width->count() > 0) why = read_positive(width_text, "--width", job.width);
  else if (height->count() > 0) why = read_positive(height_text, "--height", job.height);
  else if (size->count() > 0) why = read_size(size_text, job.width, job.height);
  else why = "no size given: use --width N, --height N or --size WxH.";
  if (why) return usage_error(*why);

  if (jobs->count() > 0) {
    int count = 0;
    if (auto why_not = read_positive(jobs_text, "--jobs", count)) return usage_error(*why_not);
    options.jobs = static_cast<unsigned>(count);
  } else {
    // hardware_concurrency may return 0 when the number is unknown; max keeps the job count at 1
    // or more.
    options.jobs = std::max(1u, std::thread::hardware_concurrency());
  }

  if (files.empty()) return usage_error("no source given.");
  if (dir->count() == 0) {
    // Without --out-dir the names are exactly one source and one output, in that order. Three
    // names are refused with "3 file names given: ...".
    if (files.size() != 2) {
      const std::string given =
          files.size() == 1 ? "one file name" : std::to_string(files.size()) + " file names";
      return usage_error(given +
                         " given: give SOURCE and OUTPUT, or --out-dir DIR and the sources.");
    }
    job.source = files[0];
    job.output = files[1];
    options.reductions.push_back(job);
    return {command_line::outcome::run, {}, std::move(options)};
  }

  options.out_dir = out_dir;
  for (const std::string& source : files) {
    // Only the last part of the path is kept: with --out-dir small, scans/a.pcx becomes
    // small/a.pcx. A path ending in a slash has an empty last part, and "-" needs its own test
    // because it would otherwise pass as a file name.
    const std::filesystem::path name = std::filesystem::path(source).filename();
    if (name.empty() || name == "." || name == ".." || source == "-") {
      return usage_error("the source \"" + source + "\" names no file to write into " + out_dir +
                         ".");
    }
    job.source = source;
    job.output = (std::filesystem::path(out_dir) / name).string();
    options.reductions.push_back(job);
  }
  return {command_line::outcome::run, {}, std::move(options)};
}

// Expects the options of a run outcome. The maps below hold pointers into options.reductions,
// which stays unchanged throughout.
checked_paths check_paths(const cli_options& options) {
  if (options.out_dir) {
    // stat follows links, so a link to a directory is accepted.
    struct stat dir {};
    if (::stat(options.out_dir->c_str(), &dir) != 0 || !S_ISDIR(dir.st_mode)) {
      return {"--out-dir " + *options.out_dir + " is not a directory."};
    }
  }

  // Files are told apart by what the paths lead to, links followed, so that another path or a link
  // to a source or to another output is seen too. A path that can't be written is left for its
  // reduction to report.
  std::map<file_id, const request*> sources;
  // All sources are gathered before any output is looked at, so that an output which would
  // overwrite a later job's source is seen too. A source named twice keeps its first request, and
  // one that yields no file id is left out.
  for (const request& job : options.reductions) {
    const bool from_standard_input = job.dash_is_standard_stream && job.source == "-";
    const auto source = from_standard_input ? descriptor_file(STDIN_FILENO) : path_file(job.source);
    if (source) sources.try_emplace(*source, &job);
  }
  const std::optional<file_id> standard_output = descriptor_file(STDOUT_FILENO);
  checked_paths checked;
  std::map<std::pair<file_id, std::string>, const request*> outputs;
  for (const request& job : options.reductions) {
    const output_lookup where = find_job_output(job);
    if (!where.place) continue;
    // try_emplace leaves an earlier entry in place and hands it back, which supplies the first
    // source for the message. For example, scans/a.pcx and old/a.pcx with --out-dir small both aim
    // at small/a.pcx.
    const auto [earlier, fresh] = outputs.try_emplace(where.place->identity(), &job);
    if (!fresh) {
      return {earlier->second->source + " and " + job.source + " would both be written to " +
              job.output + "."};
    }
    // Only an output that already exists can be one of the sources. The search covers the job's
    // own source as well, so reducing a file onto itself is refused.
    const auto source = where.place->exists() ? sources.find(where.place->id) : sources.end();
    if (source != sources.end()) {
      return {"writing " + job.output + " would overwrite the source " + source->second->source + "."};
    }
    // Compares files rather than names, so an output path that leads to the same file as standard
    // output sets the flag too. If standard output has no id, the comparison is false.
    if (where.writable() && where.place->exists() && where.place->id == standard_output) {
      checked.writes_standard_output = true;
    }
  }
  return checked;
}
