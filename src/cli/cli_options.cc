#include "cli_options.h"

#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <map>
#include <memory>
#include <string_view>
#include <utility>

#include "files.h"
#include "processors.h"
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

// WxH, both sides given: the box of --fit.
std::optional<std::string> read_box(std::string_view text, int& width, int& height) {
  const auto x = text.find('x');
  if (x == 0 || x == std::string_view::npos || x + 1 == text.size()) return words::box_form(text);
  if (auto why = read_positive(text.substr(0, x), words::box_width(text), width)) return why;
  return read_positive(text.substr(x + 1), words::box_height(text), height);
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

// The name a batch writes a source under: its own, the suffix added before its extension, which is
// that of the format asked for where one is.
std::string output_name(const std::string& source_name, std::optional<image_format> format, const std::string& suffix) {
  const std::string_view extension = name_extension(source_name);
  std::string renamed = source_name.substr(0, source_name.size() - extension.size());
  renamed += suffix;
  renamed += format ? std::string_view(format_extension(*format)) : extension;
  return renamed;
}

command_line usage_error(std::string line) {
  return {command_line::outcome::usage_error, std::move(line), {}};
}

// The command line's options: their names as the option library takes them, the name of a value in
// the help (none for a flag), and the help's lines. Both the library and first_misuse read it.
struct option_entry {
  std::string_view names;  // "-o,--output" or "--width"
  std::string_view value;
  const char* help;

  std::string_view long_name() const { return names.substr(names.find("--")); }
  char short_name() const { return names[1] == '-' ? '\0' : names[1]; }
};

constexpr option_entry option_table[] = {
    {"--width", "N", words::help::width},
    {"--height", "N", words::help::height},
    {"--size", "WxH", words::help::size},
    {"--fit", "WxH", words::help::fit},
    {"--shrink-only", "", words::help::shrink_only},
    {"-o,--output", "FILE", words::help::output},
    {"-d,--out-dir", "DIR", words::help::out_dir},
    {"--suffix", "TEXT", words::help::suffix},
    {"-j,--jobs", "N", words::help::jobs},
    {"--threads", "N", words::help::threads},
    {"-f,--force", "", words::help::force},
    {"--skip-existing", "", words::help::skip_existing},
    {"--threshold", "LEVEL", words::help::threshold},
    {"--format", "NAME", words::help::format},
    {"--full-coverage", "", words::help::full_coverage},
    {"--dialogue-boxes", "", words::help::dialogue_boxes},
    {"--no-sync", "", words::help::no_sync},
    {"-v,--verbose", "", words::help::verbose},
    {"-q,--quiet", "", words::help::quiet},
    {"--preview", "", words::help::preview},
};
// Shown by the option library itself.
constexpr option_entry shown_options[] = {{"-h,--help", "", nullptr}, {"--version", "", nullptr}};
// Options of which one gives the size.
constexpr std::string_view size_options[] = {"--width", "--height", "--size", "--fit"};

template <typename Visit>
void for_each_known_option(Visit&& visit) {
  for (const option_entry& entry : option_table) visit(entry);
  for (const option_entry& entry : shown_options) visit(entry);
}

const option_entry* find_option(std::string_view long_name, char short_name) {
  const option_entry* found = nullptr;
  for_each_known_option([&](const option_entry& entry) {
    if (short_name != '\0' ? entry.short_name() == short_name : entry.long_name() == long_name) found = &entry;
  });
  return found;
}

// How many single-character edits make one text the other.
std::size_t edit_distance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// The known option a misspelt long option most likely means: the one it begins, when that is one
// alone, else the nearest within two edits; empty when none is near.
std::string_view nearest_option(std::string_view given) {
  std::string_view begun, nearest;
  std::size_t begun_count = 0, best = 3;
  for_each_known_option([&](const option_entry& entry) {
    const std::string_view name = entry.long_name();
    if (given.size() > 3 && name.starts_with(given)) begun = name, ++begun_count;
    if (const std::size_t distance = edit_distance(given, name); distance < best) best = distance, nearest = name;
  });
  return begun_count == 1 ? begun : nearest;
}

// What the options as written come to before any value is read: the first thing wrong with them (an
// unknown option, a value missing or empty, a value given to a flag, an option with a value given
// twice, or two that each give the size), and the first of --help and --version asked for, which is
// shown whatever else is there.
struct written_options {
  std::optional<std::string> misuse;
  std::string_view shown;
};

written_options first_misuse(int argc, const char* const* argv) {
  std::optional<std::string> misuse;
  std::vector<const option_entry*> seen;
  const auto gives_size = [](const option_entry* entry) {
    return std::find(std::begin(size_options), std::end(size_options), entry->long_name()) != std::end(size_options);
  };
  const auto note = [&](const option_entry* entry) {
    if (misuse) return;
    if (!entry->value.empty() && std::find(seen.begin(), seen.end(), entry) != seen.end()) {
      misuse = words::given_twice(entry->long_name());
    }
    for (const option_entry* earlier : seen) {
      if (gives_size(entry) && earlier != entry && gives_size(earlier)) {
        misuse = words::two_sizes(earlier->long_name(), entry->long_name());
      }
    }
    seen.push_back(entry);
  };
  const auto fail = [&](std::string line) {
    if (!misuse) misuse = std::move(line);
  };
  std::string_view shown;
  const auto note_shown = [&](const option_entry* entry) {
    if (entry->help == nullptr && shown.empty()) shown = entry->long_name();
  };
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--") break;
    if (arg == "-" || !arg.starts_with('-')) continue;
    if (arg.starts_with("--")) {
      const std::string_view name = arg.substr(0, arg.find('='));
      const option_entry* entry = find_option(name, '\0');
      if (entry == nullptr) {
        fail(words::unknown_option(name, nearest_option(name)));
        continue;
      }
      note_shown(entry);
      const bool valued = name.size() < arg.size();
      if (entry->value.empty() && valued) fail(words::flag_takes_no_value(name));
      // An empty value after = would let the option library take the next argument as the value.
      if (!entry->value.empty() && (valued ? name.size() + 1 == arg.size() : ++i == argc)) {
        fail(words::value_missing(name, entry->value));
      }
      note(entry);
      continue;
    }
    // Short options run together: -qo DIR. The first that takes a value takes the rest as it, or
    // the next argument.
    for (std::size_t k = 1; k < arg.size(); ++k) {
      const option_entry* entry = find_option({}, arg[k]);
      if (entry == nullptr) {
        fail(k == 1 ? words::unknown_option(arg, {}) : words::unknown_option_in(arg[k], arg));
        break;
      }
      note_shown(entry);
      if (!entry->value.empty() && k + 1 == arg.size() && ++i == argc) {
        fail(words::value_missing(std::string("-") + arg[k], entry->value));
      }
      note(entry);
      if (!entry->value.empty()) break;
    }
  }
  return {misuse, shown};
}

}  // namespace

command_line parse_command_line(int argc, const char* const* argv) {
  CLI::App app(words::description, "quarvel");
  app.formatter(std::make_shared<synopsis_formatter>());
  app.get_formatter()->column_width(22);
  app.footer(words::footer);
  std::map<std::string_view, std::string> values;
  std::map<std::string_view, bool> flags;
  for (const option_entry& entry : option_table) {
    const std::string names(entry.names);
    if (entry.value.empty()) app.add_flag(names, flags[entry.long_name()], entry.help);
    else app.add_option(names, values[entry.long_name()], entry.help)->option_text(std::string(entry.value));
  }
  app.set_version_flag("--version", words::version_line(), words::help::version);
  std::vector<std::string> files;
  app.add_option("files", files);
  const auto given = [&](std::string_view name) -> const std::string* {
    const CLI::Option* option = app.get_option_no_throw(std::string(name));
    return option != nullptr && option->count() > 0 ? &values[name] : nullptr;
  };

  const written_options written = first_misuse(argc, argv);
  // Made only when asked for: formatting the help takes longer than parsing.
  const auto help = [&app] { return command_line{command_line::outcome::show, app.help(), {}}; };
  const auto version = [] { return command_line{command_line::outcome::show, words::version_line() + "\n", {}}; };
  if (written.shown.empty() && written.misuse) return usage_error(*written.misuse);
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    return help();
  } catch (const CLI::CallForVersion&) {
    return version();
  } catch (const CLI::ParseError&) {
    // first_misuse has said what the library would, but where help or the version is asked for.
    if (!written.shown.empty()) return written.shown == "--help" ? help() : version();
    return usage_error(words::options_unreadable);
  }

  cli_options options;
  options.quiet = flags["--quiet"];
  options.verbose = flags["--verbose"];
  if (options.quiet && options.verbose) return usage_error(words::quiet_and_verbose);
  options.preview = flags["--preview"];
  if (options.preview) options.glyphs = glyphs_of_the_locale();
  if (flags["--dialogue-boxes"] && flags["--full-coverage"]) return usage_error(words::both_boxes);
  request job;
  job.size.boxes = flags["--dialogue-boxes"] ? box_bounds::float_ratio : box_bounds::exact_ratio;
  job.durable = !flags["--no-sync"];
  std::optional<std::string> why;
  if (const std::string* width = given("--width")) why = read_positive(*width, "--width", job.size.width);
  else if (const std::string* height = given("--height")) why = read_positive(*height, "--height", job.size.height);
  else if (const std::string* size = given("--size")) why = read_size(*size, job.size.width, job.size.height);
  else if (const std::string* box = given("--fit")) why = read_box(*box, job.size.width, job.size.height);
  else why = words::no_size;
  job.size.fit = given("--fit") != nullptr;
  job.size.shrink_only = flags["--shrink-only"];
  if (why) return usage_error(*why);
  if (const std::string* level = given("--threshold")) {
    if (auto why_not = read_threshold(*level, job.size.ink)) return usage_error(*why_not);
  }
  if (const std::string* format = given("--format")) {
    job.size.format = format_of_word(*format);
    if (!job.size.format) return usage_error(words::format_unknown(*format));
  }

  const std::string* out_dir = given("--out-dir");
  const std::string* output = given("--output");
  const std::string* suffix = given("--suffix");
  const bool batch = out_dir != nullptr || suffix != nullptr;
  // Reductions at once and threads for each, no more than the processors the run may use: more
  // would only take turns, each with its memory.
  const unsigned usable = usable_processors();
  const auto bounded = [&](const char* option, int asked) {
    if (static_cast<unsigned>(asked) > usable) options.notes.push_back(words::more_than_processors(option, asked, usable));
    return std::min(static_cast<unsigned>(asked), usable);
  };
  options.jobs = usable;
  if (const std::string* jobs = given("--jobs")) {
    if (!batch) return usage_error(words::jobs_without_batch);
    int count = 0;
    if (auto why_not = read_positive(*jobs, "--jobs", count)) return usage_error(*why_not);
    options.jobs = bounded("--jobs", count);
  }
  unsigned processors = usable;
  if (const std::string* threads = given("--threads")) {
    int count = 0;
    if (auto why_not = read_positive(*threads, "--threads", count)) return usage_error(*why_not);
    processors = bounded("--threads", count);
  }

  if (output != nullptr && batch) return usage_error(out_dir != nullptr ? words::output_and_out_dir : words::output_and_suffix);
  if (suffix != nullptr && suffix->find('/') != std::string::npos) return usage_error(words::suffix_with_slash(*suffix));
  if (flags["--force"] && flags["--skip-existing"]) return usage_error(words::force_and_skip);
  options.skip_existing = flags["--skip-existing"];
  // A single run replaces its output, as it always has; a batch keeps what is there unless forced.
  job.replace = !batch || flags["--force"];
  if (files.empty()) return usage_error(words::no_source);
  if (!batch) {
    if (output != nullptr && files.size() != 1) return usage_error(words::output_of_one(files.size()));
    if (output == nullptr && files.size() != 2) return usage_error(words::wrong_file_count(files.size()));
    job.source = files[0];
    job.output = output != nullptr ? *output : files[1];
    job.size.threads = processors;
    options.reductions.push_back(job);
    return {command_line::outcome::run, {}, std::move(options)};
  }

  options.out_dir = out_dir != nullptr ? std::optional(*out_dir) : std::nullopt;
  options.batch = true;
  // The reductions that run at once share the processors.
  const auto at_once = static_cast<unsigned>(std::min<std::size_t>(options.jobs, files.size()));
  job.size.threads = std::max(1u, processors / at_once);
  for (const std::string& source : files) {
    const std::filesystem::path path(source);
    const std::filesystem::path name = path.filename();
    if (name.empty() || name == "." || name == ".." || source == "-") {
      return usage_error(out_dir != nullptr ? words::no_file_name(source, *out_dir) : words::no_name_beside(source));
    }
    job.source = source;
    const std::filesystem::path renamed = output_name(name.string(), job.size.format, suffix != nullptr ? *suffix : "");
    job.output = (out_dir != nullptr ? std::filesystem::path(*out_dir) / renamed : path.parent_path() / renamed).string();
    options.reductions.push_back(job);
  }
  return {command_line::outcome::run, {}, std::move(options)};
}

checked_paths check_paths(const cli_options& options) {
  struct stat dir {};
  if (options.out_dir) {
    const bool found = ::stat(options.out_dir->c_str(), &dir) == 0;
    if (!found || !S_ISDIR(dir.st_mode)) return {words::not_a_directory(*options.out_dir, found || errno != ENOENT)};
  }
  if (const request& job = options.reductions.front();
      !options.batch && job.output != "-" && ::stat(job.output.c_str(), &dir) == 0 && S_ISDIR(dir.st_mode)) {
    return {words::output_is_directory(job.output)};
  }

  // Files are told apart by what the paths lead to, links followed, so that another path or a link
  // to a source or to another output is seen too. A path that can't be written is left for its
  // reduction to report.
  std::map<file_id, const request*> sources;
  for (const request& job : options.reductions) {
    const bool from_standard_input = command_line_streams.dash_is_standard_stream && job.source == "-";
    const auto source = from_standard_input ? descriptor_file(STDIN_FILENO) : path_file(job.source);
    if (source) sources.try_emplace(*source, &job);
  }
  const std::optional<file_id> standard_output = descriptor_file(STDOUT_FILENO);
  checked_paths checked;
  std::map<std::pair<file_id, std::string>, const request*> outputs;
  for (const request& job : options.reductions) {
    const output_lookup where = find_output(job.output, command_line_streams.dash_is_standard_stream);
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
