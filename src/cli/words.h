// Every sentence the front ends say, made from the library's events and errors and the front ends'
// own needs: the one table of the system's words.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "quarvel/error.h"
#include "quarvel/event.h"
#include "resources.h"

namespace quarvel::words {

// Who is speaking: the dialogue's lines are fixed; the command line's add the reason or the
// numbers where the dialogue's words have none.
enum class voice { dialogue, command_line };

// The files a run's lines name.
struct subject {
  std::string_view source;
  std::string_view output;
};

std::string progress_line(const event& reached, const subject& files);
std::string error_line(const error& failure, const subject& files, voice speaker);

// A text from outside the program (a file's name, a text a file holds, a library's reason, what was
// typed) as a line may show it: valid UTF-8 as it is, but each control byte (C0, DEL, the C1
// controls) and each byte of invalid UTF-8 as a backslash and three octal digits, and a backslash
// doubled, so that nothing reaches the terminal raw ("a\033]0;x\007" for ESC ] 0 ; x BEL). Past
// `longest` bytes of what it shows, it is cut and "..." added.
inline constexpr std::size_t longest_shown_text = 200;
std::string shown(std::string_view text, std::size_t longest = std::string::npos);

// The reason behind an errno value, as the system says it (resources.h).
using quarvel::system_reason;

inline constexpr std::string_view out_of_memory = "Out of memory.";
// A failure the program did not foresee, `what` as it was thrown.
std::string internal_error(std::string_view what);
inline constexpr std::string_view unknown_exception = "an exception of unknown type";

// The dialogue.
std::string welcome();
std::string farewell();
inline constexpr const char* source_prompt = "Enter source PCX filename:  ";
inline constexpr const char* output_prompt = "Enter output PCX filename:  ";
inline constexpr const char* aspect_prompt = "Do you wish to maintain the aspect ratio (Y/n)? ";
inline constexpr const char* side_prompt = "\nScale by (w)idth or (H)eight? ";
inline constexpr const char* width_prompt = "\nEnter output width (in pixels):  ";
inline constexpr const char* height_prompt = "\nEnter output height (in pixels):  ";
inline constexpr const char* second_height_prompt = "Enter output height:  ";
// What an answer is about, in the lines below.
enum class answer { source_name, output_name, width, height };
std::string input_ended(answer what);
std::string input_ended_at_question();
std::string out_of_range(answer what, std::string_view typed);
std::string not_whole_pixels(answer what, std::string_view typed);

// The command line.
std::string version_line();  // and the licence's
extern const char* const synopsis;
extern const char* const description;
extern const char* const footer;
std::string usage_error(std::string_view line);  // with the hint to --help
std::string batch_count(std::size_t written, std::size_t failed);
// The progress line: `done` of `total` sources after `elapsed_ms`, and the time left, or -1 when
// there is no estimate yet.
std::string progress_meter_line(std::size_t done, std::size_t failed, std::size_t total, std::int64_t elapsed_ms,
                                std::int64_t left_ms);
std::string standard_output_failed(int error_number);
// The options' lines in the help.
namespace help {
inline constexpr const char* width = "Output width in pixels; the height keeps the\ndrawing's proportions";
inline constexpr const char* height = "Output height in pixels; the width keeps the\ndrawing's proportions";
inline constexpr const char* size =
    "Output width and height; Wx or xH derives the\nmissing side as --width or --height does";
inline constexpr const char* output = "Write the one SOURCE's output to FILE";
inline constexpr const char* fit =
    "Output within a box of W x H pixels, keeping the\n"
    "drawing's proportions";
inline constexpr const char* shrink_only =
    "Leave a drawing that the size would enlarge at its\n"
    "cropped size rather than refuse it";
inline constexpr const char* out_dir = "Write each SOURCE into DIR under its own name";
inline constexpr const char* suffix =
    "Write each SOURCE beside it (or into DIR) as its\n"
    "name, TEXT and its extension: a.pcx -> a-TEXT.pcx\n"
    "for --suffix -TEXT";
inline constexpr const char* jobs =
    "With -d or --suffix: how many sources to reduce\nat once (default: the number of processors)";
inline constexpr const char* force =
    "Replace outputs that exist: a batch keeps them,\n"
    "each reported and counted as failed, unless this\n"
    "is given (a single run always replaces its output)";
inline constexpr const char* skip_existing =
    "Pass over each source whose output exists, as if\n"
    "written, so that a batch can be resumed";
inline constexpr const char* threads =
    "Processors to share among the reductions at once;\n"
    "a file reduced alone uses them all (default: the\n"
    "number of processors)";
inline constexpr const char* full_coverage =
    "Bound the reduction boxes by the exact ratio, so\n"
    "that every source column and row is examined and a\n"
    "stroke on the far edge is kept (the default)";
inline constexpr const char* dialogue_boxes =
    "Bound the boxes by a 32-bit ratio, as the dialogue\n"
    "does, for its very bytes; this can leave out the\n"
    "crop's last column or row";
inline constexpr const char* threshold =
    "Ink is every pixel darker than LEVEL: 0 to 256, a\n"
    "percentage (50%), or auto (Otsu's level from the\n"
    "image's histogram); default 128 for images without\n"
    "a palette, while palette images take the first\n"
    "pixel as the paper and the first other colour as\n"
    "the ink unless LEVEL is given";
inline constexpr const char* format =
    "Write NAME (pcx, pbm, pgm, ppm, pnm, pam, png, tif,\n"
    "tiff) whatever the output's extension; a batch's\n"
    "outputs take its extension. Otherwise the output's\n"
    "extension says, else the source's format";
inline constexpr const char* no_sync =
    "Don't flush each output to the disk before it\n"
    "replaces the old file: faster for many small files,\n"
    "but a power cut soon after can lose or empty them";
inline constexpr const char* verbose = "Print each step of each reduction, in the\ndialogue's words";
inline constexpr const char* quiet =
    "Print errors only (and the preview, if asked for):\n"
    "no count of a batch's failures, no progress line";
inline constexpr const char* preview =
    "Draw each result in the terminal once it is saved,\n"
    "reduced again to the terminal's width (COLUMNS)\n"
    "when wider";
inline constexpr const char* version = "Print the name and version";
}  // namespace help
inline constexpr std::string_view program_out_of_memory = "quarvel: Out of memory.\n";
// Why a count or size given on the command line is refused; `what` names it.
std::string larger_than_int(std::string_view what, std::string_view text);
std::string less_than_one(std::string_view what, std::string_view text);
std::string not_whole(std::string_view what, std::string_view text);
std::string size_form(std::string_view text);
std::string size_width(std::string_view text);  // the width of the --size text
std::string size_height(std::string_view text);
std::string box_form(std::string_view text);
std::string box_width(std::string_view text);  // the width of the --fit text
std::string box_height(std::string_view text);
std::string threshold_form(std::string_view text);
std::string format_unknown(std::string_view text);
// Said under -v where --threads or --jobs asked for more than the processors the run may use.
std::string more_than_processors(std::string_view option, int asked, unsigned usable);
inline constexpr const char* no_size = "no size given: use --width N, --height N, --size WxH or --fit WxH.";
inline constexpr const char* no_source = "no source given.";
inline constexpr const char* both_boxes = "--dialogue-boxes and --full-coverage ask for different boxes: give one.";
std::string wrong_file_count(std::size_t given);
std::string output_of_one(std::size_t given);
inline constexpr const char* output_and_out_dir =
    "-o and -d both say where to write: give -o FILE for one source, or -d DIR for several.";
inline constexpr const char* output_and_suffix =
    "-o and --suffix both say where to write: give -o FILE for one source, or --suffix TEXT for several.";
inline constexpr const char* quiet_and_verbose = "-q and -v ask for opposite things: give one.";
inline constexpr const char* force_and_skip = "-f replaces what --skip-existing passes over: give one.";
inline constexpr const char* jobs_without_batch = "-j/--jobs is for several sources: give -d DIR or --suffix TEXT too.";
// The options as written, before their values are read.
std::string unknown_option(std::string_view given, std::string_view nearest);
std::string unknown_option_in(char letter, std::string_view given);
std::string value_missing(std::string_view option, std::string_view value);
std::string flag_takes_no_value(std::string_view option);
std::string given_twice(std::string_view option);
std::string two_sizes(std::string_view first, std::string_view second);
inline constexpr const char* options_unreadable = "the options could not be read as given.";
std::string output_is_directory(std::string_view output);
std::string no_file_name(std::string_view source, std::string_view out_dir);
std::string no_name_beside(std::string_view source);
std::string suffix_with_slash(std::string_view suffix);
std::string not_a_directory(std::string_view out_dir, bool exists);
std::string same_output(std::string_view first, std::string_view second, std::string_view output);
std::string overwrites_source(std::string_view output, std::string_view source);

}  // namespace quarvel::words
