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
#include "words.h"

namespace quarvel {

namespace {

// The usage lines, which also name the file arguments, in place of the library's one line.
class synopsis_formatter : public CLI::Formatter {
 public:
  std::string make_usage(const CLI::App*, std::string) const override { return words::synopsis; }
  std::string make_positionals(const CLI::App*) const override { return {}; }
};

// Reads `text` as a whole number from 1 up that fits 32 bits. Otherwise returns the line that says
// why not, beginning with `what`.
std::optional<std::string> read_positive(std::string_view given, const std::string& what,
                                         int& value) {
  std::string_view text = given;
  if (text.size() > 1 && text[0] == '+' && std::isdigit(static_cast<unsigned char>(text[1]))) {
    text.remove_prefix(1);
  }
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error == std::errc::result_out_of_range) {
    return text.starts_with('-') ? words::less_than_one(what, given) : words::larger_than_int(what, given);
  }
  if (error != std::errc() || end != text.data() + text.size()) return words::not_whole(what, given);
  if (value < 1) return words::less_than_one(what, given);
  return std::nullopt;
}

// WxH, Wx or xH: a missing side stays derive_side.
std::optional<std::string> read_size(std::string_view text, int& width, int& height) {
  const auto x = text.find('x');
  if (x == std::string_view::npos || text.size() == 1) return words::size_form(text);
  const std::string_view given_width = text.substr(0, x);
  const std::string_view given_height = text.substr(x + 1);
  if (!given_width.empty()) {
    if (auto why = read_positive(given_width, words::size_width(text), width)) return why;
  }
  if (!given_height.empty()) {
    if (auto why = read_positive(given_height, words::size_height(text), height)) return why;
  }
  return std::nullopt;
}

// A level from 0 to 256, a percentage of 256 (N%, rounded to nearest) or "auto".
std::optional<std::string> read_threshold(std::string_view text, threshold& ink) {
  if (text == "auto") {
    ink.how = threshold::rule::automatic;
    return std::nullopt;
  }
  const bool percent = text.ends_with('%');
  const std::string_view digits = percent ? text.substr(0, text.size() - 1) : text;
  int value = -1;
  const auto [end, failed] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (failed != std::errc() || end != digits.data() + digits.size() || value < 0 || value > (percent ? 100 : 256)) {
    return words::threshold_form(text);
  }
  ink.how = threshold::rule::level;
  ink.level = percent ? (value * 256 + 50) / 100 : value;
  return std::nullopt;
}

// The name a batch writes a source under: its own, with the extension of the format asked for.
std::filesystem::path output_name(const std::filesystem::path& source_name, std::optional<image_format> format) {
  if (!format) return source_name;
  std::filesystem::path renamed = source_name;
  return renamed.replace_extension(format_extension(*format));
}

command_line usage_error(std::string line) {
  return {command_line::outcome::usage_error, std::move(line), {}};
}

}  // namespace

command_line parse_command_line(int argc, const char* const* argv) {
  CLI::App app(words::description, "quarvel");
  app.formatter(std::make_shared<synopsis_formatter>());
  app.get_formatter()->column_width(22);
  app.footer(words::footer);

  std::string width_text, height_text, size_text, jobs_text, threads_text, out_dir, threshold_text, format_text;
  bool full_coverage = false;
  bool dialogue_boxes = false;
  cli_options options;
  std::vector<std::string> files;
  CLI::Option* width = app.add_option("--width", width_text, words::help::width)
                           ->option_text("N");
  CLI::Option* height = app.add_option("--height", height_text, words::help::height)
                            ->option_text("N");
  CLI::Option* size = app.add_option("--size", size_text, words::help::size)
                          ->option_text("WxH");
  width->excludes(height)->excludes(size);
  height->excludes(size);
  CLI::Option* dir = app.add_option("-o,--out-dir", out_dir, words::help::out_dir)
                         ->option_text("DIR");
  CLI::Option* jobs = app.add_option("--jobs", jobs_text, words::help::jobs)
                          ->option_text("N")
                          ->needs(dir);
  CLI::Option* threads = app.add_option("--threads", threads_text, words::help::threads)->option_text("N");
  CLI::Option* ink = app.add_option("--threshold", threshold_text, words::help::threshold)->option_text("LEVEL");
  CLI::Option* format = app.add_option("--format", format_text, words::help::format)->option_text("NAME");
  app.add_flag("--full-coverage", full_coverage, words::help::full_coverage);
  app.add_flag("--dialogue-boxes", dialogue_boxes, words::help::dialogue_boxes);
  bool no_sync = false;
  app.add_flag("--no-sync", no_sync, words::help::no_sync);
  app.add_flag("-q,--quiet", options.quiet, words::help::quiet);
  app.add_flag("--preview", options.preview, words::help::preview);
  app.set_version_flag("--version", words::version_line(), words::help::version);
  app.add_option("files", files);

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    return {command_line::outcome::show, app.help(), {}};
  } catch (const CLI::CallForVersion& version) {
    return {command_line::outcome::show, std::string(version.what()) + "\n", {}};
  } catch (const CLI::ParseError& e) {
    return usage_error(e.what());
  }

  if (dialogue_boxes && full_coverage) return usage_error(words::both_boxes);
  request job;
  job.size.boxes = dialogue_boxes ? box_bounds::float_ratio : box_bounds::exact_ratio;
  job.dash_is_standard_stream = true;
  job.durable = !no_sync;
  std::optional<std::string> why;
  if (width->count() > 0) why = read_positive(width_text, "--width", job.size.width);
  else if (height->count() > 0) why = read_positive(height_text, "--height", job.size.height);
  else if (size->count() > 0) why = read_size(size_text, job.size.width, job.size.height);
  else why = words::no_size;
  if (why) return usage_error(*why);
  if (ink->count() > 0) {
    if (auto why_not = read_threshold(threshold_text, job.size.ink)) return usage_error(*why_not);
  }
  if (format->count() > 0) {
    job.size.format = format_called(format_text);
    if (!job.size.format) return usage_error(words::format_unknown(format_text));
  }

  if (jobs->count() > 0) {
    int count = 0;
    if (auto why_not = read_positive(jobs_text, "--jobs", count)) return usage_error(*why_not);
    options.jobs = static_cast<unsigned>(count);
  } else {
    options.jobs = std::max(1u, std::thread::hardware_concurrency());
  }
  unsigned processors = std::max(1u, std::thread::hardware_concurrency());
  if (threads->count() > 0) {
    int count = 0;
    if (auto why_not = read_positive(threads_text, "--threads", count)) return usage_error(*why_not);
    processors = static_cast<unsigned>(count);
  }

  if (files.empty()) return usage_error(words::no_source);
  if (dir->count() == 0) {
    if (files.size() != 2) return usage_error(words::wrong_file_count(files.size()));
    job.source = files[0];
    job.output = files[1];
    job.size.threads = processors;
    options.reductions.push_back(job);
    return {command_line::outcome::run, {}, std::move(options)};
  }

  options.out_dir = out_dir;
  // The reductions that run at once share the processors.
  const auto at_once = static_cast<unsigned>(std::min<std::size_t>(options.jobs, files.size()));
  job.size.threads = std::max(1u, processors / at_once);
  for (const std::string& source : files) {
    const std::filesystem::path name = std::filesystem::path(source).filename();
    if (name.empty() || name == "." || name == ".." || source == "-") {
      return usage_error(words::no_file_name(source, out_dir));
    }
    job.source = source;
    job.output = (std::filesystem::path(out_dir) / output_name(name, job.size.format)).string();
    options.reductions.push_back(job);
  }
  return {command_line::outcome::run, {}, std::move(options)};
}

checked_paths check_paths(const cli_options& options) {
  if (options.out_dir) {
    struct stat dir {};
    if (::stat(options.out_dir->c_str(), &dir) != 0 || !S_ISDIR(dir.st_mode)) {
      return {words::not_a_directory(*options.out_dir)};
    }
  }

  // Files are told apart by what the paths lead to, links followed, so that another path or a link
  // to a source or to another output is seen too. A path that can't be written is left for its
  // reduction to report.
  std::map<file_id, const request*> sources;
  for (const request& job : options.reductions) {
    const bool from_standard_input = job.dash_is_standard_stream && job.source == "-";
    const auto source = from_standard_input ? descriptor_file(STDIN_FILENO) : path_file(job.source);
    if (source) sources.try_emplace(*source, &job);
  }
  const std::optional<file_id> standard_output = descriptor_file(STDOUT_FILENO);
  checked_paths checked;
  std::map<std::pair<file_id, std::string>, const request*> outputs;
  for (const request& job : options.reductions) {
    const output_lookup where = find_output(job.output, job.dash_is_standard_stream);
    if (!where.place) continue;
    const auto [earlier, fresh] = outputs.try_emplace(where.place->identity(), &job);
    if (!fresh) {
      return {words::same_output(earlier->second->source, job.source, job.output)};
    }
    const auto source = where.place->exists() ? sources.find(where.place->id) : sources.end();
    if (source != sources.end()) {
      return {words::overwrites_source(job.output, source->second->source)};
    }
    if (where.writable() && where.place->exists() && where.place->id == standard_output) {
      checked.writes_standard_output = true;
    }
  }
  return checked;
}

}  // namespace quarvel
