#include "cli_options.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <tuple>

#include "processors.h"
#include "test_images.h"

namespace {

// Puts the program name first, as main() would receive it. The pointers borrow from args and the
// array ends with this call, so a command_line must not point into either: callers read it after
// both are gone. No null pointer follows the last argument here, so the parser has to stop by the
// count.
command_line parse(const std::vector<std::string>& args) {
  std::vector<const char*> argv = {"quarvel"};
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  return parse_command_line(static_cast<int>(argv.size()), argv.data());
}

// Lists the arguments for failure messages, each with a space before it, so the text follows the
// program's name or stands alone.
std::string joined(const std::vector<std::string>& args) {
  std::string text;
  for (const std::string& arg : args) text += " " + arg;
  return text;
}

// The ways to give a size must all end in the same two numbers, with -1 for the side left out:
// "100x" and --width 100 both give 100 and -1. Numbers are read as decimal, so a plus sign and
// leading zeros change nothing, and 2147483647, the largest 32-bit int, is still accepted.
TEST(ParseCommandLine, SizeFormsGiveTheDialoguesAnswers) {
  struct size_case {
    std::vector<std::string> size;
    int width, height;  // as the dialogue's answers leave them: -1 is derived
  };
  const size_case cases[] = {
      {{"--width", "100"}, 100, -1},
      {{"--width=100"}, 100, -1},
      {{"--height", "35"}, -1, 35},
      {{"--size", "100x50"}, 100, 50},
      {{"--size", "100x"}, 100, -1},
      {{"--size", "x35"}, -1, 35},
      {{"--size=1x2147483647"}, 1, 2147483647},
      {{"--width", "+7"}, 7, -1},
      {{"--width", "007"}, 7, -1},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.size;
    args.insert(args.end(), {"in.pcx", "out.pcx"});
    const command_line command = parse(args);
    ASSERT_EQ(command.what, command_line::outcome::run) << joined(args) << ": " << command.text;
    // Checked before the first element is taken, as indexing an empty vector is undefined.
    ASSERT_EQ(command.options.reductions.size(), 1u);
    const request& job = command.options.reductions[0];
    EXPECT_EQ(job.size.width, c.width) << joined(args);
    EXPECT_EQ(job.size.height, c.height) << joined(args);
  }
}

TEST(ParseCommandLine, SourcesOutputsAndOptions) {
  struct run_case {
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> source_and_output;
    std::optional<std::string> out_dir;
    bool quiet, preview;
    box_bounds boxes;
    unsigned jobs;  // 0: the number of processors
  };
  const run_case cases[] = {
      {{"in.pcx", "out.pcx", "--width", "5"}, {{"in.pcx", "out.pcx"}}, std::nullopt, false, false,
       box_bounds::exact_ratio, 0},
      {{"--width", "5", "in.pcx", "-q", "out.pcx", "--preview", "--full-coverage"},
       {{"in.pcx", "out.pcx"}}, std::nullopt, true, true, box_bounds::exact_ratio, 0},
      {{"--width", "5", "--", "-x.pcx", "--quiet"}, {{"-x.pcx", "--quiet"}}, std::nullopt, false,
       false, box_bounds::exact_ratio, 0},
      {{"-d", "small", "a.pcx", "scans/b.pcx", "--width", "5", "-j", "3", "--quiet"},
       {{"a.pcx", "small/a.pcx"}, {"scans/b.pcx", "small/b.pcx"}}, "small", true, false,
       box_bounds::exact_ratio, 3},
      {{"--out-dir=small/", "--height", "5", "../c.pcx"}, {{"../c.pcx", "small/c.pcx"}}, "small/",
       false, false, box_bounds::exact_ratio, 0},
      {{"-qd", "small", "--size", "4x", "--", "-y.pcx"}, {{"-y.pcx", "small/-y.pcx"}}, "small", true,
       false, box_bounds::exact_ratio, 0},
      {{"--dialogue-boxes", "in.pcx", "out.pcx", "--width", "5"}, {{"in.pcx", "out.pcx"}}, std::nullopt, false,
       false, box_bounds::float_ratio, 0},
      {{"in.pcx", "-o", "out.pcx", "--width", "5"}, {{"in.pcx", "out.pcx"}}, std::nullopt, false, false,
       box_bounds::exact_ratio, 0},
      {{"-qo-", "--width", "5", "--", "-"}, {{"-", "-"}}, std::nullopt, true, false, box_bounds::exact_ratio, 0},
  };
  const unsigned processors = usable_processors();
  for (const auto& c : cases) {
    const command_line command = parse(c.args);
    ASSERT_EQ(command.what, command_line::outcome::run) << joined(c.args) << ": " << command.text;
    const cli_options& o = command.options;
    std::vector<std::pair<std::string, std::string>> paths;
    for (const request& job : o.reductions) {
      paths.emplace_back(job.source, job.output);
      EXPECT_EQ(job.size.boxes, c.boxes) << joined(c.args);
    }
    EXPECT_EQ(paths, c.source_and_output) << joined(c.args);
    EXPECT_EQ(o.out_dir, c.out_dir) << joined(c.args);
    EXPECT_EQ(o.quiet, c.quiet) << joined(c.args);
    EXPECT_EQ(o.preview, c.preview) << joined(c.args);
    EXPECT_EQ(o.jobs, c.jobs == 0 ? processors : std::min(c.jobs, processors)) << joined(c.args);
  }
}

// The processors a reduction may take: all those the run may use, or --threads, shared by those a
// batch runs at once; --threads and --jobs take no more than the processors the run may use, and
// say so under -v.
TEST(ParseCommandLine, ThreadsAreSharedByTheReductionsAtOnce) {
  const unsigned processors = usable_processors();
  const auto bound = [&](unsigned asked) { return std::min(asked, processors); };
  const struct {
    std::vector<std::string> args;
    unsigned threads;
    unsigned jobs;
    std::vector<std::string> notes;
  } cases[] = {
      {{"in.pcx", "out.pcx", "--width", "5"}, processors, processors, {}},
      {{"in.pcx", "out.pcx", "--width", "5", "--threads", "3"}, bound(3), processors, {}},
      {{"-d", "small", "a.pcx", "b.pcx", "c.pcx", "--width", "5", "--jobs", "2", "--threads", "9"},
       std::max(1u, bound(9) / bound(2)), bound(2), {}},
      {{"-d", "small", "a.pcx", "--width", "5", "--threads", "6"}, bound(6), processors, {}},
      {{"-d", "small", "a.pcx", "b.pcx", "--width", "5", "--jobs", "8", "--threads", "1"}, 1, bound(8), {}},
      {{"in.pcx", "out.pcx", "--width", "5", "--threads", "100000"}, processors, processors,
       {"--threads 100000 is more than the " + std::to_string(processors) +
        (processors == 1 ? " processor" : " processors") + " this run may use: " + std::to_string(processors) +
        " taken."}},
      {{"-d", "small", "a.pcx", "--width", "5", "--jobs", "70000"}, processors, processors,
       {"--jobs 70000 is more than the " + std::to_string(processors) + (processors == 1 ? " processor" : " processors") +
        " this run may use: " + std::to_string(processors) + " taken."}},
  };
  for (const auto& c : cases) {
    const command_line command = parse(c.args);
    ASSERT_EQ(command.what, command_line::outcome::run) << joined(c.args) << ": " << command.text;
    for (const request& job : command.options.reductions) EXPECT_EQ(job.size.threads, c.threads) << joined(c.args);
    EXPECT_EQ(command.options.jobs, c.jobs) << joined(c.args);
    EXPECT_EQ(command.options.notes, c.notes) << joined(c.args);
  }
}

// --fit gives a box, both of whose sides must be given; --shrink-only goes with any size.
TEST(ParseCommandLine, FitAndShrinkOnly) {
  const command_line fit = parse({"--fit", "320x240", "--shrink-only", "in.pcx", "out.pcx"});
  ASSERT_EQ(fit.what, command_line::outcome::run) << fit.text;
  const target& size = fit.options.reductions[0].size;
  EXPECT_EQ(std::tuple(size.width, size.height, size.fit, size.shrink_only), std::tuple(320, 240, true, true));
  const command_line height = parse({"--height", "48", "in.pcx", "out.pcx"});
  // Both flags must stay off unless asked for, so that a plain size is not taken as a box or as a
  // limit.
  EXPECT_FALSE(height.options.reductions[0].size.fit || height.options.reductions[0].size.shrink_only);
  const std::pair<std::vector<std::string>, std::string> refused[] = {
      {{"--fit", "320x"}, "--fit 320x: give the box as WxH."},
      {{"--fit", "x240"}, "--fit x240: give the box as WxH."},
      {{"--fit", "320"}, "--fit 320: give the box as WxH."},
      {{"--fit", "0x5"}, "--fit 0x5: the width \"0\" is less than 1."},
      {{"--fit", "5x5x5"}, "--fit 5x5x5: the height \"5x5\" is not a whole number."},
      {{"--fit", "5x5", "--width", "5"}, "--fit and --width both give the size: give one of --width, --height, --size and --fit."},
  };
  // The files are added after the size so that the command is otherwise complete and the size is
  // the only thing to complain of.
  for (const auto& [args, line] : refused) {
    std::vector<std::string> with_files = args;
    with_files.insert(with_files.end(), {"in.pcx", "out.pcx"});
    EXPECT_EQ(parse(with_files).text, line) << joined(args);
  }
}

// --suffix names each output beside its source, or in the out-dir, before the extension it takes.
TEST(ParseCommandLine, SuffixNamesOutputsBesideTheirSources) {
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> outputs;
  } cases[] = {
      {{"--suffix", "-small", "a.pcx", "scans/b.pcx", "/abs/c"}, {"a-small.pcx", "scans/b-small.pcx", "/abs/c-small"}},
      {{"--suffix=.s", "a.tar.pcx", ".hidden"}, {"a.tar.s.pcx", ".hidden.s"}},
      {{"--suffix", "_t", "--format", "png", "scans/b.pcx"}, {"scans/b_t.png"}},
      {{"--suffix", "_t", "-d", "small", "scans/b.pcx"}, {"small/b_t.pcx"}},
      {{"--suffix", "_t", "-j", "2", "a.pcx"}, {"a_t.pcx"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"--width", "5"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const command_line command = parse(args);
    ASSERT_EQ(command.what, command_line::outcome::run) << joined(args) << ": " << command.text;
    std::vector<std::string> outputs;
    for (const request& job : command.options.reductions) {
      outputs.push_back(job.output);
      // A suffix alone makes the run a batch, even for one source, so outputs already there are
      // not to be replaced without -f.
      EXPECT_FALSE(job.replace) << joined(args);
    }
    EXPECT_EQ(outputs, c.outputs) << joined(args);
    EXPECT_TRUE(command.options.batch) << joined(args);
  }
  // The source "-" is accepted with -o, but a suffix needs a name to build on, so here it is
  // refused.
  EXPECT_EQ(parse({"--width", "5", "--suffix", "_t", "-"}).text, "the source \"-\" names no file to write beside it.");
  EXPECT_EQ(parse({"--width", "5", "--suffix", "_t", "-o", "x.pcx", "a.pcx"}).text,
            "-o and --suffix both say where to write: give -o FILE for one source, or --suffix TEXT for several.");
}

// A single run replaces its output; a batch only when forced; either may pass over what is there.
TEST(ParseCommandLine, ExistingOutputsAreReplacedKeptOrPassedOver) {
  const struct {
    std::vector<std::string> args;
    bool replace, skip;
  } cases[] = {
      {{"in.pcx", "out.pcx"}, true, false},
      {{"in.pcx", "out.pcx", "--skip-existing"}, true, true},
      {{"-d", "small", "a.pcx", "b.pcx"}, false, false},
      {{"-fd", "small", "a.pcx", "b.pcx"}, true, false},
      {{"-d", "small", "a.pcx", "--skip-existing"}, false, true},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"--width", "5"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const command_line command = parse(args);
    ASSERT_EQ(command.what, command_line::outcome::run) << joined(args) << ": " << command.text;
    for (const request& job : command.options.reductions) EXPECT_EQ(job.replace, c.replace) << joined(args);
    EXPECT_EQ(command.options.skip_existing, c.skip) << joined(args);
  }
  // In a batch -f is an explicit wish to replace, so it contradicts --skip-existing. The default
  // replace of a single run does not, as the second case above shows.
  const command_line both = parse({"--width", "5", "-f", "--skip-existing", "-d", "small", "a.pcx"});
  EXPECT_EQ(both.text, "-f replaces what --skip-existing passes over: give one.");
}

// How ink is told and what is written, as given; a batch's outputs take the format's extension.
TEST(ParseCommandLine, ThresholdAndFormat) {
  struct conversion_case {
    std::vector<std::string> args;
    threshold ink;
    // Empty when --format is not given, even if the output's name has an extension such as .pbm:
    // the parser records only what was asked for.
    std::optional<image_format> format;
    std::string first_output;
  };
  const conversion_case cases[] = {
      {{"in.png", "out.pbm", "--width", "5"}, {}, std::nullopt, "out.pbm"},
      {{"in.png", "out", "--width", "5", "--threshold", "0"}, {threshold::rule::level, 0}, std::nullopt, "out"},
      {{"in.png", "out", "--width", "5", "--threshold", "256"}, {threshold::rule::level, 256}, std::nullopt, "out"},
      {{"in.png", "out", "--width", "5", "--threshold=50%"}, {threshold::rule::level, 128}, std::nullopt, "out"},
      {{"in.png", "out", "--width", "5", "--threshold", "33%"}, {threshold::rule::level, 84}, std::nullopt, "out"},
      {{"in.png", "out", "--width", "5", "--threshold", "auto"}, {threshold::rule::automatic, 128}, std::nullopt,
       "out"},
      {{"in.png", "out.pcx", "--width", "5", "--format", "TIFF"}, {}, image_format::tiff, "out.pcx"},
      {{"-d", "small", "scans/a.pcx", "--width", "5", "--format", "png"}, {}, image_format::png, "small/a.png"},
      {{"-d", "small", "b.tif.pcx", "--width", "5", "--format", "tiff"}, {}, image_format::tiff, "small/b.tif.tif"},
      {{"-d", "small", "noext", "--width", "5", "--format", "pbm"}, {}, image_format::pbm, "small/noext.pbm"},
  };
  for (const auto& c : cases) {
    const command_line command = parse(c.args);
    ASSERT_EQ(command.what, command_line::outcome::run) << joined(c.args) << ": " << command.text;
    const request& job = command.options.reductions.front();
    // For auto the level stays at 128, so a change of that default shows here even though another
    // rule is chosen.
    EXPECT_EQ(job.size.ink.how, c.ink.how) << joined(c.args);
    EXPECT_EQ(job.size.ink.level, c.ink.level) << joined(c.args);
    EXPECT_EQ(job.size.format, c.format) << joined(c.args);
    EXPECT_EQ(job.output, c.first_output) << joined(c.args);
  }
}

// The whole line is compared, so a change of wording has to be made here too. Where several things
// are wrong, the table also fixes which is told: a mistyped --widht is reported although it leaves
// the command without a size and with an extra file name. Misspellings get a suggestion only when
// close enough: --thresh leads to --threshold, but --thr to nothing.
TEST(ParseCommandLine, UsageErrorsSayWhatIsWrong) {
  const std::vector<std::string> files = {"in.pcx", "out.pcx"};
  // Adds a source and an output after the arguments, so that the option under test is the only
  // fault. An option left without its value therefore takes in.pcx for it, which is why "--width"
  // alone complains of "in.pcx"; cases about a value that is really missing spell out their own
  // list and put the option last.
  const auto with_files = [&](std::vector<std::string> args) {
    args.insert(args.end(), files.begin(), files.end());
    return args;
  };
  struct error_case {
    std::vector<std::string> args;
    std::string line;
  };
  // A number out of range is told apart from text that is no number, even when it does not fit an
  // int: -99999999999 is less than 1, and 2147483648 is larger than the limit. Signs do not add
  // up, so "+-5" is no number.
  const error_case cases[] = {
      {with_files({}), "no size given: use --width N, --height N, --size WxH or --fit WxH."},
      {with_files({"--width", "0"}), "--width \"0\" is less than 1."},
      {with_files({"--height=-3"}), "--height \"-3\" is less than 1."},
      {with_files({"--width", "-99999999999"}), "--width \"-99999999999\" is less than 1."},
      {with_files({"--width", "2147483648"}), "--width \"2147483648\" is larger than 2147483647."},
      {with_files({"--width", "12abc"}), "--width \"12abc\" is not a whole number."},
      {with_files({"--width", "1.5"}), "--width \"1.5\" is not a whole number."},
      {with_files({"--width", ""}), "--width \"\" is not a whole number."},
      {with_files({"--width", "0x10"}), "--width \"0x10\" is not a whole number."},
      {with_files({"--width", "+-5"}), "--width \"+-5\" is not a whole number."},
      {with_files({"--width", "+"}), "--width \"+\" is not a whole number."},
      {with_files({"--size", "100"}), "--size 100: give the size as WxH, Wx or xH."},
      {with_files({"--size", "x"}), "--size x: give the size as WxH, Wx or xH."},
      {with_files({"--size", "0x50"}), "--size 0x50: the width \"0\" is less than 1."},
      {with_files({"--size", "50x-1"}), "--size 50x-1: the height \"-1\" is less than 1."},
      {with_files({"--size", "50xabc"}), "--size 50xabc: the height \"abc\" is not a whole number."},
      {with_files({"--size", "5x5x5"}), "--size 5x5x5: the height \"5x5\" is not a whole number."},
      {with_files({"--size", "99999999999x5"}),
       "--size 99999999999x5: the width \"99999999999\" is larger than 2147483647."},
      {with_files({"--width", "5", "--height", "5"}),
       "--width and --height both give the size: give one of --width, --height, --size and --fit."},
      {with_files({"--height", "5", "--size", "5x"}),
       "--height and --size both give the size: give one of --width, --height, --size and --fit."},
      {with_files({"--width", "5", "--width", "6"}), "--width is given twice: give it once."},
      {with_files({"--width", "5", "-d", "a", "--out-dir=b"}), "--out-dir is given twice: give it once."},
      {with_files({"--width"}), "--width \"in.pcx\" is not a whole number."},
      {{"in.pcx", "--width"}, "--width needs a value: --width N."},
      {{"in.pcx", "--width", "5", "-o"}, "-o needs a value: -o FILE."},
      {{"in.pcx", "--width", "5", "-qd"}, "-d needs a value: -d DIR."},
      {with_files({"--width", "5", "--bogus"}), "unknown option --bogus."},
      {with_files({"--width", "5", "--bogus=1"}), "unknown option --bogus."},
      {with_files({"--widht", "5"}), "unknown option --widht: did you mean --width?"},
      {with_files({"--width", "5", "--thresh", "auto"}), "unknown option --thresh: did you mean --threshold?"},
      {with_files({"--width", "5", "--thr", "auto"}), "unknown option --thr."},
      {with_files({"--width", "5", "--outdir", "x"}), "unknown option --outdir: did you mean --out-dir?"},
      {with_files({"--width", "5", "-w", "5"}), "unknown option -w."},
      {with_files({"--width", "5", "-qw"}), "unknown option -w in -qw."},
      {{"--width", "5", "in.pcx", "-x.pcx"}, "unknown option -x.pcx (a file name that begins with - goes after --)."},
      {with_files({"--width", "5", "--quiet=no"}), "--quiet takes no value."},
      // An empty value after = is missing: the next argument is never taken for it.
      {{"--width", "5", "--output=", "keep.pcx", "in.pcx"}, "--output needs a value: --output FILE."},
      {with_files({"--width="}), "--width needs a value: --width N."},
      {with_files({"--width", "5", "--suffix", "/sub"}), "--suffix /sub: a suffix is part of a file name, and holds no /."},
      {with_files({"--width", "5", "--jobs", "2"}), "-j/--jobs is for several sources: give -d DIR or --suffix TEXT too."},
      {{"--width", "5", "-o", "out.pcx", "a.pcx", "b.pcx"},
       "-o names the output of one source, and 2 are given: give -d DIR to write several."},
      {{"--width", "5", "-o", "out.pcx", "-d", "small", "a.pcx"},
       "-o and -d both say where to write: give -o FILE for one source, or -d DIR for several."},
      {with_files({"--width", "5", "--dialogue-boxes", "--full-coverage"}),
       "--dialogue-boxes and --full-coverage ask for different boxes: give one."},
      {with_files({"--width", "5", "--threshold", "257"}),
       "--threshold 257: give a level from 0 to 256, a percentage from 0% to 100%, or auto."},
      {with_files({"--width", "5", "--threshold", "101%"}),
       "--threshold 101%: give a level from 0 to 256, a percentage from 0% to 100%, or auto."},
      {with_files({"--width", "5", "--threshold", "-1"}),
       "--threshold -1: give a level from 0 to 256, a percentage from 0% to 100%, or auto."},
      {with_files({"--width", "5", "--threshold", "Auto"}),
       "--threshold Auto: give a level from 0 to 256, a percentage from 0% to 100%, or auto."},
      {with_files({"--width", "5", "--format", "gif"}),
       "--format gif: give pcx, pbm, pgm, ppm, pnm, pam, png, tif or tiff."},
      {{"--width", "5"}, "no source given."},
      {{"--width", "5", "-d", "small"}, "no source given."},
      {{"--width", "5", "in.pcx"},
       "one file name given: give SOURCE and OUTPUT, SOURCE -o OUTPUT, or -d DIR and the sources."},
      {{"--width", "5", "a.pcx", "b.pcx", "c.pcx"},
       "3 file names given: give SOURCE and OUTPUT, SOURCE -o OUTPUT, or -d DIR and the sources."},
      {{"--width", "5", "-d", "small", "--jobs", "0", "a.pcx"}, "--jobs \"0\" is less than 1."},
      {{"--width", "5", "-d", "small", "--jobs", "many", "a.pcx"},
       "--jobs \"many\" is not a whole number."},
      {{"--width", "5", "--threads", "0", "a.pcx", "b.pcx"}, "--threads \"0\" is less than 1."},
      {{"--width", "5", "-d", "small", "a.pcx", "scans/"},
       "the source \"scans/\" names no file to write into small."},
      {{"--width", "5", "-d", "small", ".."}, "the source \"..\" names no file to write into small."},
  };
  for (const auto& c : cases) {
    const command_line command = parse(c.args);
    EXPECT_EQ(command.what, command_line::outcome::usage_error) << joined(c.args);
    EXPECT_EQ(command.text, c.line) << joined(c.args);
  }
}

// Help wins over whatever else is on the line, including an unknown option and a size given twice,
// so a user who got something wrong can still ask for it. Only the start of the text and the usage
// line are compared, which leaves the rest free to change.
TEST(ParseCommandLine, HelpAndVersionAreShown) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--help"}, {"-h"}, {"--width", "5", "-h", "in.pcx"}, {"--bogus", "--wid", "--help"}, {"--width", "5", "--width", "6", "-h"}}) {
    const command_line command = parse(args);
    EXPECT_EQ(command.what, command_line::outcome::show) << joined(args);
    EXPECT_TRUE(command.text.starts_with("Shrinks line drawings")) << command.text;
    EXPECT_NE(command.text.find("Usage: quarvel SOURCE OUTPUT"), std::string::npos);
  }
  const command_line version = parse({"--version"});
  EXPECT_EQ(version.what, command_line::outcome::show);
  // Only the name is fixed, so a new version number does not break the test.
  EXPECT_TRUE(version.text.starts_with("quarvel ")) << version.text;
}

// The paths are checked from inside a scratch directory holding in.pcx, a hard link and a symbolic
// link to it, and the directories small/ and scans/ with scans/in.pcx.
class CheckPathsTest : public ::testing::Test {
 protected:
  // The directory is entered first because the names below are relative to it. Each stream is a
  // temporary that closes at the end of its statement, so in.pcx exists before the links to it are
  // made. The hard link is a second name for the same file, while the symbolic link has to be
  // followed to reach it.
  void SetUp() override {
    std::filesystem::current_path(dir_.path());
    std::ofstream("in.pcx") << "a drawing";
    std::filesystem::create_hard_link("in.pcx", "hard.pcx");
    std::filesystem::create_symlink("in.pcx", "soft.pcx");
    std::filesystem::create_directory("small");
    std::filesystem::create_directory("scans");
    std::ofstream("scans/in.pcx") << "another drawing";
  }
  // Members of the fixture are destroyed after TearDown(), so the process leaves the directory
  // while dir_ still exists. The current directory belongs to the whole process, and later tests
  // would otherwise start inside this one.
  void TearDown() override { std::filesystem::current_path(std::filesystem::temp_directory_path()); }

  scratch_dir dir_;
};

// Files are matched by identity, not by spelling: ./in.pcx, the hard link and the symbolic link
// all count as in.pcx, while the message repeats the names as given. Outputs are also held against
// the other sources, and against each other even when neither exists yet, as with small/in.pcx. A
// source that is missing is no problem at this stage.
TEST_F(CheckPathsTest, RefusesAnOutputThatWouldOverwriteASourceOrAnother) {
  struct path_case {
    std::vector<std::string> files;
    std::optional<std::string> problem;
  };
  const path_case cases[] = {
      {{"in.pcx", "out.pcx"}, std::nullopt},
      {{"missing.pcx", "out.pcx"}, std::nullopt},
      {{"in.pcx", "small"}, "small is a directory: give -d small to write into it."},
      {{"in.pcx", "-o", "scans/"}, "scans/ is a directory: give -d scans/ to write into it."},
      {{"-d", "small", "in.pcx", "scans/other.pcx"}, std::nullopt},
      {{"in.pcx", "in.pcx"}, "writing in.pcx would overwrite the source in.pcx."},
      {{"in.pcx", "./in.pcx"}, "writing ./in.pcx would overwrite the source in.pcx."},
      {{"in.pcx", "hard.pcx"}, "writing hard.pcx would overwrite the source in.pcx."},
      {{"soft.pcx", "in.pcx"}, "writing in.pcx would overwrite the source soft.pcx."},
      {{"-d", "scans", "scans/in.pcx"},
       "writing scans/in.pcx would overwrite the source scans/in.pcx."},
      {{"-d", "scans", "scans/../scans/in.pcx"},
       "writing scans/in.pcx would overwrite the source scans/../scans/in.pcx."},
      // One source's output is another source.
      {{"-d", ".", "scans/in.pcx", "hard.pcx"},
       "writing ./in.pcx would overwrite the source hard.pcx."},
      {{"-d", "small", "in.pcx", "scans/in.pcx"},
       "in.pcx and scans/in.pcx would both be written to small/in.pcx."},
      {{"-d", "missing", "in.pcx"}, "-d missing: there is no such directory."},
      {{"-d", "in.pcx", "scans/in.pcx"}, "-d in.pcx is not a directory."},
      {{"-d", "soft.pcx", "scans/in.pcx"}, "-d soft.pcx is not a directory."},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"--width", "5"};
    args.insert(args.end(), c.files.begin(), c.files.end());
    const command_line command = parse(args);
    // Parsing must accept these commands, including those with a bad path: the fault is reported
    // by check_paths() and not as a usage error.
    ASSERT_EQ(command.what, command_line::outcome::run) << joined(args) << ": " << command.text;
    // An empty optional on both sides means the paths may be used, so the accepted cases need no
    // separate check.
    EXPECT_EQ(check_paths(command.options).problem, c.problem) << joined(args);
  }
}

}  // namespace
