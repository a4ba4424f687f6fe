#include "words.h"

#include "quarvel/image.h"
#include "quarvel/version.h"

namespace quarvel::words {
namespace {

std::string number(std::int64_t value) { return std::to_string(value); }

const char* answer_name(answer what) {
  // Without a default, a compiler can warn about an enumerator that has no case. A value no case
  // names falls through to the empty text.
  switch (what) {
    case answer::source_name:
      return "source file name";
    case answer::output_name:
      return "output file name";
    case answer::width:
      return "output width";
    case answer::height:
      return "output height";
  }
  return "";
}

std::string quoted(answer what, std::string_view typed) {
  return std::string("The ") + answer_name(what) + " \"" + shown(typed, longest_shown_text) + "\"";
}

std::string quoted(std::string_view what, std::string_view text) {
  return std::string(what) + " \"" + shown(text, longest_shown_text) + "\"";
}

// The length of the UTF-8 character that begins `text`, 0 where it is not one: overlong forms,
// surrogates and values past U+10FFFF are not.
std::size_t utf8_length(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned lead = byte(0);
  std::size_t length = 0;
  unsigned value = 0;
  if (lead >= 0xC2 && lead <= 0xDF) length = 2, value = lead & 0x1F;
  else if (lead >= 0xE0 && lead <= 0xEF) length = 3, value = lead & 0x0F;
  else if (lead >= 0xF0 && lead <= 0xF4) length = 4, value = lead & 0x07;
  else return 0;
  if (text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    value = value << 6 | (byte(i) & 0x3F);
  }
  const bool overlong = (length == 3 && value < 0x800) || (length == 4 && value < 0x10000);
  if (overlong || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) return 0;
  return length;
}

}  // namespace

std::string shown(std::string_view text, std::size_t longest) {
  std::string out;
  const auto octal = [&out](unsigned char c) {
    out += '\\';
    out += static_cast<char>('0' + (c >> 6));
    out += static_cast<char>('0' + ((c >> 3) & 7));
    out += static_cast<char>('0' + (c & 7));
  };
  std::size_t at = 0;
  while (at < text.size()) {
    if (out.size() >= longest) return out + "...";
    const auto c = static_cast<unsigned char>(text[at]);
    if (c < 0x80) {
      if (c < 0x20 || c == 0x7F) octal(c);
      else if (c == '\\') out += "\\\\";
      else out += static_cast<char>(c);
      ++at;
      continue;
    }
    const std::size_t length = utf8_length(text.substr(at));
    // C1 controls are U+0080 to U+009F, two bytes each.
    if (length == 0 || (length == 2 && c == 0xC2 && static_cast<unsigned char>(text[at + 1]) < 0xA0)) {
      octal(c);
      ++at;
      continue;
    }
    out.append(text.substr(at, length));
    at += length;
  }
  return out;
}

std::string progress_line(const event& reached, const subject& files) {
  // The file's format, where the kind has one; PCX for an event that says none, as the lines have
  // always said.
  const std::string format(format_name(reached.format.value_or(image_format::pcx)));
  switch (reached.what) {
    case event::kind::decoding:
      return format + " size:  " + number(reached.width()) + "x" + number(reached.height()) + "...decoding data.";
    case event::kind::clipping:
      return "Clipping bitmap...";
    case event::kind::clipped:
      return "Clipping from (" + number(reached.left()) + "," + number(reached.top()) + ") to (" +
             number(reached.right()) + "," + number(reached.bottom()) + ")";
    case event::kind::scaling:
      return "Scaling bitmap...";
    case event::kind::encoding:
      return "Encoding bitmap data (dimensions " + number(reached.width()) + "x" + number(reached.height()) +
             ") to " + shown(files.output) + ".";
    case event::kind::saved:
      return format + " file saved.";
  }
  return {};
}

std::string error_line(const error& failure, const subject& files, voice speaker) {
  const bool detailed = speaker == voice::command_line;
  const std::string source = shown(files.source);
  const std::string output = shown(files.output);
  const std::string text = shown(failure.text(), longest_shown_text);
  // The format the error concerns: the source's or the output's. One of no format (the output
  // refused before its format is known, a file empty or of no format read here) is said of PCX,
  // the format the lines have always named.
  const std::string format(format_name(failure.format().value_or(image_format::pcx)));
  const std::string file_is = format + " file " + source + " ";
  const std::string damaged = file_is + "is damaged: ";
  const auto cannot_open_source = [&](const std::string& why) {
    return "Error opening " + format + " file " + source + " for input" + (detailed ? ": " + why : std::string()) +
           ".";
  };
  const auto cannot_open_output = [&](const std::string& why) {
    return "Error opening " + format + " file " + output + " for output: " + why + ".";
  };
  switch (failure.code()) {
    case errc::ok:
      return {};
    case errc::source_unopenable:
      return cannot_open_source(system_reason(failure.system()));
    case errc::source_not_regular:
      return cannot_open_source(failure.system() != 0 ? system_reason(failure.system())
                                                      : "it is not a regular file");
    case errc::source_no_memory:
      return "Couldn't get the memory to read " + source + ".";
    case errc::source_unreadable:
      return "Error reading PCX file " + source + ": " + system_reason(failure.system()) + ".";
    case errc::source_changed:
      return "Error reading " + format + " file " + source + ": it was cut short while it was read.";
    case errc::header_too_short:
      return damaged + "its " + number(failure.file_bytes()) + " bytes can't hold a header.";
    case errc::unknown_format:
      if (format_of_name(source).value_or(image_format::pcx) == image_format::pcx) {
        return file_is + "is not a PCX image: its first byte is " + number(failure.first_byte()) + ", not 10.";
      }
      return "File " + source + " is not an image read here: it begins as no PCX, PBM, PGM, PPM, PAM, PNG or "
             "TIFF file does.";
    case errc::image_too_large:
      return file_is + "claims " + number(failure.width()) + "x" + number(failure.height()) +
             " pixels: a reduction takes from 1x1 up to 4294967296 pixels.";
    case errc::header_malformed:
      return damaged + "its header's " + std::string(field_name(failure.field())) + " is missing or malformed.";
    case errc::unsupported_image:
      return file_is + "holds " + text + ", which is not read here.";
    case errc::decoder_failed:
      return damaged + text + ".";
    case errc::name_invalid:
      return "The name \"" + text + "\" holds a NUL byte, which no file's name can.";
    case errc::library_unavailable:
      return format + " files are read and written through a library that could not be loaded: " + text +
             ".";
    case errc::sample_malformed:
      return damaged + "the sample at column " + number(failure.column()) + " of row " + number(failure.row()) +
             " is not a number up to its maxval.";
    case errc::unknown_encoding:
      return file_is + "uses encoding " + number(failure.encoding()) + ", neither run-length (1) nor uncompressed (0).";
    case errc::true_colour:
      return file_is + "holds 24-bit colour, not a palette image; convert it to one first, for "
             "example with netpbm: pcxtoppm " + source + " | ppmtopcx > palette.pcx";
    case errc::unknown_layout:
      return file_is + "has " + number(failure.bits_per_pixel()) + " bits per pixel in " + number(failure.planes()) +
             " planes, not a palette layout read here (1, 2, 4 or 8 bits in one plane, or 1 bit in 2 to 4 planes).";
    case errc::palette_too_short:
      return damaged + "its " + number(failure.file_bytes()) + " bytes can't hold a header and a palette.";
    case errc::line_too_short:
      return damaged + "its BytesPerLine of " + number(failure.bytes_per_line()) + " is too small for " +
             number(failure.width()) + " pixels of " + number(failure.bits_per_pixel()) + " bits.";
    case errc::data_too_short:
      return damaged + "its header claims " + number(failure.width()) + "x" + number(failure.height()) + " pixels" +
             (failure.padded_row_bytes() > 0 ? " in rows of " + number(failure.padded_row_bytes()) + " bytes" : "") +
             ", more than its " + number(failure.data_bytes()) + " bytes of pixel data can hold.";
    case errc::data_ends_early:
      return damaged + "its pixel data ends before the image is complete.";
    case errc::colours_undetermined:
      return "Unable to determine foreground/background...";
    case errc::no_drawing:
      if (failure.paper() < 0) {
        return file_is + "holds no drawing: no pixel is darker than the threshold level " + number(failure.level()) +
               ".";
      }
      return file_is + "holds no drawing: every pixel is the paper colour " + number(failure.paper()) + ".";
    case errc::no_ink_to_clip:
      return "There is no ink to clip to.";
    case errc::no_pixels:
      return "Output size " + number(failure.width()) + "x" + number(failure.height()) +
             " has no pixels: width and height must be at least 1.";
    case errc::larger_than_drawing:
      // The command line also says how large the drawing is, which is what the size must fit.
      return detailed ? "Source bitmap is smaller than requested destination bitmap (the drawing is " +
                            number(failure.drawing_width()) + " x " + number(failure.drawing_height()) + ")."
                      : "Source bitmap is smaller than requested destination bitmap.";
    case errc::line_too_wide:
      return "The output width " + number(failure.width()) + " is too wide for this " + format +
             " layout: a scan line of " + number(failure.bytes_per_line()) +
             " bytes does not fit the 16-bit BytesPerLine field.";
    case errc::target_no_memory:
      return "Couldn't get " + number(failure.bytes_wanted()) + " bytes of memory for the scaled bitmap.";
    case errc::output_is_source:
      return "Output file " + output + " is the source file " + source +
             " itself; choose another name for the output.";
    case errc::output_is_standard_output:
      return "Output file " + output + " is this program's standard output, which carries its "
             "questions and lines; choose a file for the output.";
    case errc::output_exists:
      return cannot_open_output(std::string("it exists, and is kept") + (detailed ? " (-f replaces it)" : ""));
    case errc::output_unopenable:
      return cannot_open_output(system_reason(failure.system()));
    case errc::output_dangling_link:
      return cannot_open_output("it is a symbolic link to " + text + ", which does not exist");
    case errc::output_foreign_descriptor:
      return cannot_open_output("it is the descriptor of another process");
    case errc::output_no_memory:
      return "Couldn't get the memory to encode " + output + ".";
    case errc::output_unwritable:
      return "Error writing " + format + " file " + output + ": " + system_reason(failure.system()) + ".";
  }
  return {};
}

// `what` comes without a full stop, which is added here.
std::string internal_error(std::string_view what) { return "Internal error: " + std::string(what) + "."; }

// QUARVEL_VERSION has to be a string literal, because it is joined to its neighbours at compile
// time.
std::string welcome() { return "Welcome to the Quarvel v" QUARVEL_VERSION "\n"; }
std::string farewell() { return "Thank you for using Quarvel v" QUARVEL_VERSION "\n"; }

// The dialogue uses this when nothing at all was read; once some text was typed, one of the two
// complaints below quotes it.
std::string input_ended(answer what) {
  return std::string("The input ended before the ") + answer_name(what) + " was given.";
}
std::string input_ended_at_question() { return "The input ended before the question was answered."; }
std::string out_of_range(answer what, std::string_view typed) {
  return quoted(what, typed) + " is out of range.";
}
std::string not_whole_pixels(answer what, std::string_view typed) {
  return quoted(what, typed) + " is not a whole number of pixels.";
}

std::string version_line() {
  return "quarvel " QUARVEL_VERSION "\nCopyright (c) 2026 the Quarvel developers; released under the MIT License.";
}

// The option names and size forms here are repeated in the complaints further down, such as
// size_form(), two_sizes() and wrong_file_count(), so a changed option has to be changed in both
// places.
const char* const synopsis =
    "Usage: quarvel SOURCE OUTPUT SIZE [OPTIONS]\n"
    "       quarvel SOURCE -o OUTPUT SIZE [OPTIONS]\n"
    "       quarvel SIZE (-d DIR | --suffix TEXT) [OPTIONS] SOURCE...\n"
    "       quarvel --help | --version\n"
    "       quarvel      (no arguments: the dialogue asks for everything)\n"
    "SIZE is --width N, --height N, --size WxH or --fit WxH.\n";

const char* const description =
    "Shrinks line drawings (PCX, PBM, PGM, PPM, PAM, PNG or TIFF) so that thin strokes\n"
    "survive: each output pixel is ink whenever the block of source pixels it stands\n"
    "for holds ink.\n";

// Ends without a newline, unlike the synopsis and the description. The defaults and exit statuses
// it states are decided in other code, so a change there needs one here.
const char* const footer =
    "SOURCE - reads standard input; OUTPUT - writes the image to standard output.\n"
    "A source's format is found from its first bytes. Palette images take their\n"
    "first pixel as the paper and the first other colour as the ink; the others are\n"
    "judged by lightness (--threshold). The output is written in the format its name's\n"
    "extension says, else in the source's (--format overrides both): a palette PCX\n"
    "as PCX keeps its header and palette; anything else becomes two colours.\n"
    "Nothing is printed on success. Errors go to standard error, each line beginning\n"
    "with the name of the source it concerns; when a batch's source fails, a last\n"
    "line there counts the outputs written and failed (-q leaves it out). On a\n"
    "terminal a line there shows how far a batch or a long reduction has got. -v\n"
    "prints each step in the dialogue's words, to standard output, or to standard\n"
    "error when the image goes to standard output. Exit status: 0 when every output\n"
    "was written, 1 when a reduction failed or a line could not be written, 2 for a\n"
    "usage error (then nothing is written).\n"
    "\n"
    "Examples:\n"
    "  quarvel drawing.pcx small.pcx --width 100\n"
    "  quarvel scan.tif small.png --width 600 --threshold auto\n"
    "  quarvel --size 320x -d small --preview scans/*.pcx";

// Adds the program's name and the newline, so the line passed in should have neither.
std::string usage_error(std::string_view line) {
  return "quarvel: " + std::string(line) + "\nRun with --help for more information.\n";
}

std::string batch_count(std::size_t written, std::size_t failed) {
  return std::to_string(written) + " written, " + std::to_string(failed) + " failed.\n";
}

// Returns bare text, to which the meter adds the carriage return and the padding. Keep it ASCII:
// the meter takes the byte count for the columns used, and may cut the text at any byte. With 3 of
// 10 done, 1 failed, 65000 ms taken and 151666 left, it reads "quarvel: 3 of 10 done, 1 failed,
// 1:05 taken, about 2:31 left".
std::string progress_meter_line(std::size_t done, std::size_t failed, std::size_t total, std::int64_t elapsed_ms,
                                std::int64_t left_ms) {
  const auto clock = [](std::int64_t ms) {
    // Fractions of a second are dropped, so 65999 ms is still 1:05. Minutes are not split into
    // hours: 3600000 ms is 60:00.
    const std::int64_t seconds = ms / 1000;
    const std::string ss = std::to_string(seconds % 60);
    return std::to_string(seconds / 60) + ":" + (ss.size() < 2 ? "0" : "") + ss;
  };
  std::string line = "quarvel: " + std::to_string(done) + " of " + std::to_string(total) + " done";
  // Failed sources are counted in `done` as well, so the two numbers are not to be added.
  if (failed > 0) line += ", " + std::to_string(failed) + " failed";
  line += ", " + clock(elapsed_ms) + " taken";
  // A negative value means there is no estimate yet, as when no source is done and there is no
  // pace to reckon from.
  if (left_ms >= 0) line += ", about " + clock(left_ms) + " left";
  return line;
}

// Written straight to standard error at the end of the run, with no transcript to add a prefix or
// a newline, so it brings both.
std::string standard_output_failed(int error_number) {
  return "quarvel: error writing standard output: " + system_reason(error_number) + ".\n";
}

std::string larger_than_int(std::string_view what, std::string_view text) {
  return quoted(what, text) + " is larger than 2147483647.";
}
std::string less_than_one(std::string_view what, std::string_view text) {
  return quoted(what, text) + " is less than 1.";
}
std::string not_whole(std::string_view what, std::string_view text) {
  return quoted(what, text) + " is not a whole number.";
}
std::string size_form(std::string_view text) {
  return "--size " + shown(text, longest_shown_text) + ": give the size as WxH, Wx or xH.";
}
std::string threshold_form(std::string_view text) {
  return "--threshold " + shown(text, longest_shown_text) + ": give a level from 0 to 256, a percentage from 0% to 100%, or auto.";
}
std::string more_than_processors(std::string_view option, int asked, unsigned usable) {
  return std::string(option) + " " + number(asked) + " is more than the " + number(usable) +
         (usable == 1 ? " processor" : " processors") + " this run may use: " + number(usable) + " taken.";
}

std::string format_unknown(std::string_view text) {
  return "--format " + shown(text, longest_shown_text) + ": give pcx, pbm, pgm, ppm, pnm, pam, png, tif or tiff.";
}
std::string size_width(std::string_view text) { return "--size " + shown(text, longest_shown_text) + ": the width"; }
std::string box_form(std::string_view text) { return "--fit " + shown(text, longest_shown_text) + ": give the box as WxH."; }
std::string box_width(std::string_view text) { return "--fit " + shown(text, longest_shown_text) + ": the width"; }
std::string box_height(std::string_view text) { return "--fit " + shown(text, longest_shown_text) + ": the height"; }
std::string size_height(std::string_view text) { return "--size " + shown(text, longest_shown_text) + ": the height"; }

std::string wrong_file_count(std::size_t given) {
  const std::string count = given == 1 ? "one file name" : std::to_string(given) + " file names";
  return count + " given: give SOURCE and OUTPUT, SOURCE -o OUTPUT, or -d DIR and the sources.";
}
std::string output_of_one(std::size_t given) {
  return "-o names the output of one source, and " + std::to_string(given) +
         " are given: give -d DIR to write several.";
}
std::string unknown_option(std::string_view given, std::string_view nearest) {
  std::string line = "unknown option " + std::string(given);
  if (!nearest.empty()) return line + ": did you mean " + std::string(nearest) + "?";
  // A file whose name begins with a dash is taken for options unless they end first.
  if (given.find_first_of("./") != std::string_view::npos) return line + " (a file name that begins with - goes after --).";
  return line + ".";
}
std::string unknown_option_in(char letter, std::string_view given) {
  return "unknown option -" + std::string(1, letter) + " in " + std::string(given) + ".";
}
std::string value_missing(std::string_view option, std::string_view value) {
  return std::string(option) + " needs a value: " + std::string(option) + " " + std::string(value) + ".";
}
std::string flag_takes_no_value(std::string_view option) { return std::string(option) + " takes no value."; }
std::string given_twice(std::string_view option) { return std::string(option) + " is given twice: give it once."; }
std::string two_sizes(std::string_view first, std::string_view second) {
  return std::string(first) + " and " + std::string(second) +
         " both give the size: give one of --width, --height, --size and --fit.";
}
std::string output_is_directory(std::string_view output) {
  return shown(output) + " is a directory: give -d " + shown(output) + " to write into it.";
}
std::string no_file_name(std::string_view source, std::string_view out_dir) {
  return "the source \"" + shown(source) + "\" names no file to write into " + shown(out_dir) + ".";
}
std::string suffix_with_slash(std::string_view suffix) {
  return "--suffix " + std::string(suffix) + ": a suffix is part of a file name, and holds no /.";
}
std::string no_name_beside(std::string_view source) {
  return "the source \"" + shown(source) + "\" names no file to write beside it.";
}
std::string not_a_directory(std::string_view out_dir, bool exists) {
  return "-d " + shown(out_dir) + (exists ? " is not a directory." : ": there is no such directory.");
}
std::string same_output(std::string_view first, std::string_view second, std::string_view output) {
  return std::string(first) + " and " + std::string(second) + " would both be written to " +
         shown(output) + ".";
}
std::string overwrites_source(std::string_view output, std::string_view source) {
  return "writing " + shown(output) + " would overwrite the source " + shown(source) + ".";
}

}  // namespace quarvel::words
