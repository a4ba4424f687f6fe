// Every sentence the system says, in one table: each event's line, each error's line in both voices,
// the dialogue's own lines and the command line's. A change of wording shows here and nowhere else.
#include "words.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>

#include "progress_meter.h"
#include "quarvel/image.h"
#include "quarvel/version.h"

using namespace quarvel;

namespace {

// The source name and then the output name, shared read-only by the event table and the two-voice
// error table, so their expected sentences contain in.pcx and out.pcx literally. Renaming either
// one means editing those rows too. The format named in a sentence doesn't come from here: a saved
// event marked tiff reads "TIFF file saved." although the output is called out.pcx.
const words::subject files{"in.pcx", "out.pcx"};

// Pins how an event's numbers are laid into its sentence. Decoding and encoding take width, then
// height, so {589, 416} reads 589x416. Clipped takes two corners, x before y, so {12, 40, 600,
// 455} reads "from (12,40) to (600,455)".
TEST(Words, EveryEventOfARun) {
  const struct {
    // Holds the kind, then its numbers, then the image format. A row that leaves the format out
    // expects PCX, so that default is under test as well. The last row needs its empty braces to
    // pass over the numbers and reach the format.
    event reached;
    const char* line;
  } cases[] = {
      {{event::kind::decoding, {589, 416}}, "PCX size:  589x416...decoding data."},
      {{event::kind::clipping}, "Clipping bitmap..."},
      {{event::kind::clipped, {12, 40, 600, 455}}, "Clipping from (12,40) to (600,455)"},
      {{event::kind::scaling}, "Scaling bitmap..."},
      {{event::kind::encoding, {100, 70}}, "Encoding bitmap data (dimensions 100x70) to out.pcx."},
      {{event::kind::saved}, "PCX file saved."},
      {{event::kind::decoding, {640, 480}, image_format::png}, "PNG size:  640x480...decoding data."},
      {{event::kind::decoding, {9, 9}, image_format::pbm}, "PBM size:  9x9...decoding data."},
      {{event::kind::saved, {}, image_format::tiff}, "TIFF file saved."},
  };
  // EXPECT_EQ reports a mismatch and lets the loop go on, so one run shows the whole set of
  // sentences that a change has touched.
  for (const auto& c : cases) EXPECT_EQ(words::progress_line(c.reached, files), c.line);
}

// The lines of the formats other than PCX name the file's format; a name that says another format
// than the bytes found is told so.
TEST(Words, ErrorsOfOtherFormats) {
  const words::subject scans{"scan.png", "small.tif"};
  const struct {
    error failure;
    words::subject about;
    const char* line;
  } cases[] = {
      {error::from_system(errc::source_unopenable, ENOENT).about(image_format::png), scans,
       "Error opening PNG file scan.png for input: No such file or directory."},
      {error::from_system(errc::output_unwritable, ENOSPC).about(image_format::tiff), scans,
       "Error writing TIFF file small.tif: No space left on device."},
      {error(errc::unknown_format, {71}), scans,
       "File scan.png is not an image read here: it begins as no PCX, PBM, PGM, PPM, PAM, PNG or TIFF file does."},
      {error(errc::unknown_format, {71}), {"notes", "out.pcx"},
       "PCX file notes is not a PCX image: its first byte is 71, not 10."},
      {error(errc::image_too_large, {2147483647, 2147483647}).about(image_format::png), scans,
       "PNG file scan.png claims 2147483647x2147483647 pixels: a reduction takes from 1x1 up to 4294967296 "
       "pixels."},
      {error(errc::header_malformed, {static_cast<int>(pnm_field::maxval)}).about(image_format::pgm),
       {"scan.pgm", "o.pgm"}, "PGM file scan.pgm is damaged: its header's maxval is missing or malformed."},
      {error(errc::sample_malformed, {3, 7}).about(image_format::ppm), {"scan.ppm", "o.ppm"},
       "PPM file scan.ppm is damaged: the sample at column 3 of row 7 is not a number up to its maxval."},
      {error(errc::unsupported_image, {}, 0, "tuple type \"CMYK\"").about(image_format::pam), {"a.pam", "b"},
       "PAM file a.pam holds tuple type \"CMYK\", which is not read here."},
      {error(errc::decoder_failed, {}, 0, "IDAT stream error").about(image_format::png), scans,
       "PNG file scan.png is damaged: IDAT stream error."},
      {error(errc::data_ends_early).about(image_format::tiff), {"a.tif", "b.tif"},
       "TIFF file a.tif is damaged: its pixel data ends before the image is complete."},
      {error(errc::library_unavailable, {}, 0, "libtiff.so.6: cannot open shared object file: No such file or directory")
           .about(image_format::tiff),
       {"a.tif", "b.pcx"},
       "TIFF files are read and written through a library that could not be loaded: libtiff.so.6: cannot open shared "
       "object file: No such file or directory."},
      {error(errc::no_drawing, {-1, 128}).about(image_format::png), scans,
       "PNG file scan.png holds no drawing: no pixel is darker than the threshold level 128."},
      {error(errc::name_invalid, {}, 0, std::string("out.pcx\0.png", 12)), scans,
       "The name \"out.pcx\\000.png\" holds a NUL byte, which no file's name can."},
  };
  for (const auto& c : cases) EXPECT_EQ(words::error_line(c.failure, c.about, words::voice::command_line), c.line);
}

// What comes from outside reaches the terminal only escaped: control bytes and invalid UTF-8 as
// octal, valid UTF-8 as it is, and a text from a file cut at its length.
TEST(Words, TextsFromOutsideAreShownEscaped) {
  const struct {
    std::string text;
    const char* shown;
  } cases[] = {
      {"scan.pcx", "scan.pcx"},
      {"\x1b]0;PWNED\x07\x1b[2J", "\\033]0;PWNED\\007\\033[2J"},
      {"tab\there\nnext\r", "tab\\011here\\012next\\015"},
      {"del\x7f", "del\\177"},
      {"c1 \xc2\x9b x", "c1 \\302\\233 x"},               // U+009B, a C1 control
      {"caf\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x96\x8a", "caf\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x96\x8a"},  // kept
      {"bad \xff \xc3 \xe2\x80", "bad \\377 \\303 \\342\\200"},  // invalid and cut-off sequences
      {"overlong \xc0\xaf \xed\xa0\x80", "overlong \\300\\257 \\355\\240\\200"},
      {"back\\slash", "back\\\\slash"},
      {std::string("nul\0in", 6), "nul\\000in"},
  };
  for (const auto& c : cases) EXPECT_EQ(words::shown(c.text), c.shown) << c.shown;
  const std::string vast(10'000'000, 'x');
  EXPECT_EQ(words::shown(vast, words::longest_shown_text), std::string(200, 'x') + "...");
  const error long_type = error(errc::unsupported_image, {}, 0, "tuple type \"" + vast + "\"").about(image_format::pam);
  EXPECT_LT(words::error_line(long_type, {"a.pam", "b.pbm"}, words::voice::command_line).size(), 300u);
}

TEST(Words, EveryErrorInBothVoices) {
  const struct {
    error failure;
    const char* dialogue;
    const char* command_line;  // null: the same as the dialogue's
  } cases[] = {
      {error::from_system(errc::source_unopenable, ENOENT), "Error opening PCX file in.pcx for input.",
       "Error opening PCX file in.pcx for input: No such file or directory."},
      {error::from_system(errc::source_not_regular, EISDIR), "Error opening PCX file in.pcx for input.",
       "Error opening PCX file in.pcx for input: Is a directory."},
      {error::from_system(errc::source_not_regular, 0), "Error opening PCX file in.pcx for input.",
       "Error opening PCX file in.pcx for input: it is not a regular file."},
      {error(errc::source_no_memory), "Couldn't get the memory to read in.pcx.", nullptr},
      {error::from_system(errc::source_unreadable, EIO),
       "Error reading PCX file in.pcx: Input/output error.", nullptr},
      {error(errc::source_changed), "Error reading PCX file in.pcx: it was cut short while it was read.", nullptr},
      {error(errc::header_too_short, {100}), "PCX file in.pcx is damaged: its 100 bytes can't hold a header.",
       nullptr},
      {error(errc::unknown_format, {137}), "PCX file in.pcx is not a PCX image: its first byte is 137, not 10.",
       nullptr},
      {error(errc::unknown_encoding, {2}),
       "PCX file in.pcx uses encoding 2, neither run-length (1) nor uncompressed (0).", nullptr},
      {error(errc::true_colour),
       "PCX file in.pcx holds 24-bit colour, not a palette image; convert it to one first, for example "
       "with netpbm: pcxtoppm in.pcx | ppmtopcx > palette.pcx",
       nullptr},
      {error(errc::unknown_layout, {4, 2}),
       "PCX file in.pcx has 4 bits per pixel in 2 planes, not a palette layout read here (1, 2, 4 or 8 "
       "bits in one plane, or 1 bit in 2 to 4 planes).",
       nullptr},
      {error(errc::palette_too_short, {800}),
       "PCX file in.pcx is damaged: its 800 bytes can't hold a header and a palette.", nullptr},
      {error(errc::line_too_short, {2, 40, 1}),
       "PCX file in.pcx is damaged: its BytesPerLine of 2 is too small for 40 pixels of 1 bits.", nullptr},
      {error(errc::data_too_short, {640, 480, 0, 1000}),
       "PCX file in.pcx is damaged: its header claims 640x480 pixels, more than its 1000 bytes of pixel "
       "data can hold.",
       nullptr},
      {error(errc::data_too_short, {3, 2, 8, 5}),
       "PCX file in.pcx is damaged: its header claims 3x2 pixels in rows of 8 bytes, more than its 5 bytes "
       "of pixel data can hold.",
       nullptr},
      {error(errc::data_ends_early),
       "PCX file in.pcx is damaged: its pixel data ends before the image is complete.", nullptr},
      {error(errc::colours_undetermined), "Unable to determine foreground/background...", nullptr},
      {error(errc::no_drawing, {200}),
       "PCX file in.pcx holds no drawing: every pixel is the paper colour 200.", nullptr},
      {error(errc::no_ink_to_clip), "There is no ink to clip to.", nullptr},
      {error(errc::no_pixels, {1, 0}),
       "Output size 1x0 has no pixels: width and height must be at least 1.", nullptr},
      {error(errc::larger_than_drawing, {589, 416}),
       "Source bitmap is smaller than requested destination bitmap.",
       "Source bitmap is smaller than requested destination bitmap (the drawing is 589 x 416)."},
      {error(errc::line_too_wide, {65536, 65536}),
       "The output width 65536 is too wide for this PCX layout: a scan line of 65536 bytes does not fit "
       "the 16-bit BytesPerLine field.",
       nullptr},
      {error(errc::target_no_memory, {4000000}),
       "Couldn't get 4000000 bytes of memory for the scaled bitmap.", nullptr},
      {error(errc::output_is_source),
       "Output file out.pcx is the source file in.pcx itself; choose another name for the output.", nullptr},
      {error(errc::output_is_standard_output),
       "Output file out.pcx is this program's standard output, which carries its questions and lines; "
       "choose a file for the output.",
       nullptr},
      {error::from_system(errc::output_unopenable, EACCES),
       "Error opening PCX file out.pcx for output: Permission denied.", nullptr},
      {error(errc::output_dangling_link, {}, 0, "gone/x.pcx"),
       "Error opening PCX file out.pcx for output: it is a symbolic link to gone/x.pcx, which does not "
       "exist.",
       nullptr},
      {error(errc::output_foreign_descriptor),
       "Error opening PCX file out.pcx for output: it is the descriptor of another process.", nullptr},
      {error(errc::output_no_memory), "Couldn't get the memory to encode out.pcx.", nullptr},
      {error::from_system(errc::output_unwritable, ENOSPC),
       "Error writing PCX file out.pcx: No space left on device.", nullptr},
  };
  for (const auto& c : cases) {
    const int code = static_cast<int>(c.failure.code());
    EXPECT_EQ(words::error_line(c.failure, files, words::voice::dialogue), c.dialogue) << code;
    EXPECT_EQ(words::error_line(c.failure, files, words::voice::command_line),
              c.command_line != nullptr ? c.command_line : c.dialogue)
        << code;
  }
}

// Line breaks and trailing spaces are part of what is compared. The side, width and first height
// prompts start with a newline, while second_height_prompt does not, and the prompts end in spaces
// that keep the typed answer apart from the question. The version is joined in as a string
// literal, so a new version number needs no edit here.
TEST(Words, TheDialoguesOwnLines) {
  using words::answer;
  const struct {
    // A std::string, so that EXPECT_EQ compares characters; with two char pointers it would
    // compare addresses. It also keeps a returned sentence alive until the loop reads it.
    std::string said;
    const char* line;
  } cases[] = {
      {words::welcome(), "Welcome to the Quarvel v" QUARVEL_VERSION "\n"},
      {words::farewell(), "Thank you for using Quarvel v" QUARVEL_VERSION "\n"},
      {words::source_prompt, "Enter source PCX filename:  "},
      {words::output_prompt, "Enter output PCX filename:  "},
      {words::aspect_prompt, "Do you wish to maintain the aspect ratio (Y/n)? "},
      {words::side_prompt, "\nScale by (w)idth or (H)eight? "},
      {words::width_prompt, "\nEnter output width (in pixels):  "},
      {words::height_prompt, "\nEnter output height (in pixels):  "},
      {words::second_height_prompt, "Enter output height:  "},
      {words::input_ended(answer::source_name), "The input ended before the source file name was given."},
      {words::input_ended(answer::output_name), "The input ended before the output file name was given."},
      {words::input_ended(answer::width), "The input ended before the output width was given."},
      {words::input_ended(answer::height), "The input ended before the output height was given."},
      {words::input_ended_at_question(), "The input ended before the question was answered."},
      {words::out_of_range(answer::width, "99999999999"), "The output width \"99999999999\" is out of range."},
      {words::not_whole_pixels(answer::height, "abc"),
       "The output height \"abc\" is not a whole number of pixels."},
      {std::string(words::out_of_memory), "Out of memory."},
  };
  for (const auto& c : cases) EXPECT_EQ(c.said, c.line);
}

// Some of these lines carry their own final newline, such as the usage error and the batch count,
// while others, such as the version and progress lines, leave it out. Moving a newline between a
// sentence and the code that prints it therefore fails here.
TEST(Words, TheCommandLinesOwnLines) {
  const struct {
    std::string said;
    // The meter takes the counts done, failed and total, then milliseconds taken and left.
    // Fractions of a second are dropped: 142333 ms is 142 s, shown as 2:22. Minutes don't roll
    // over into hours, so 3600000 ms reads 60:00. No failures leaves out the failed part, and -1
    // leaves out the estimate, whereas 0 left is still shown as 0:00. The --size complaints are
    // built in two steps: size_width("0x5") supplies the opening "--size 0x5: the width", and
    // less_than_one adds the quoted value and the reason.
    const char* line;
  } cases[] = {
      {words::version_line(),
       "quarvel " QUARVEL_VERSION "\nCopyright (c) 2026 the Quarvel developers; released under the MIT License."},
      {words::usage_error("no source given."), "quarvel: no source given.\nRun with --help for more information.\n"},
      {words::batch_count(299, 1), "299 written, 1 failed.\n"},
      {words::progress_meter_line(0, 0, 5, 1200, -1), "quarvel: 0 of 5 done, 0:01 taken"},
      {words::progress_meter_line(3, 1, 10, 61000, 142333), "quarvel: 3 of 10 done, 1 failed, 1:01 taken, about 2:22 left"},
      {words::progress_meter_line(1, 0, 1, 3600000, 0), "quarvel: 1 of 1 done, 60:00 taken, about 0:00 left"},
      {words::standard_output_failed(ENOSPC), "quarvel: error writing standard output: No space left on device.\n"},
      {std::string(words::program_out_of_memory), "quarvel: Out of memory.\n"},
      {words::internal_error("vector::reserve"), "Internal error: vector::reserve."},
      {words::larger_than_int("--width", "9999999999"), "--width \"9999999999\" is larger than 2147483647."},
      {words::less_than_one("--jobs", "0"), "--jobs \"0\" is less than 1."},
      {words::not_whole("--height", "1.5"), "--height \"1.5\" is not a whole number."},
      {words::size_form("12"), "--size 12: give the size as WxH, Wx or xH."},
      {words::less_than_one(words::size_width("0x5"), "0"), "--size 0x5: the width \"0\" is less than 1."},
      {words::not_whole(words::size_height("5xa"), "a"), "--size 5xa: the height \"a\" is not a whole number."},
      {words::no_size, "no size given: use --width N, --height N, --size WxH or --fit WxH."},
      {words::no_source, "no source given."},
      {words::wrong_file_count(1),
       "one file name given: give SOURCE and OUTPUT, SOURCE -o OUTPUT, or -d DIR and the sources."},
      {words::wrong_file_count(3),
       "3 file names given: give SOURCE and OUTPUT, SOURCE -o OUTPUT, or -d DIR and the sources."},
      {words::no_file_name("dir/", "out"), "the source \"dir/\" names no file to write into out."},
      {words::not_a_directory("nod", false), "-d nod: there is no such directory."},
      {words::not_a_directory("a.pcx", true), "-d a.pcx is not a directory."},
      {words::same_output("a/x.pcx", "b/x.pcx", "od/x.pcx"), "a/x.pcx and b/x.pcx would both be written to od/x.pcx."},
      {words::overwrites_source("in.pcx", "in.pcx"), "writing in.pcx would overwrite the source in.pcx."},
  };
  for (const auto& c : cases) EXPECT_EQ(c.said, c.line);
}

// The progress line's delay: a second unless the setting is a whole number of milliseconds.
TEST(Words, ProgressDelayIsASecondUnlessSet) {
  using std::chrono::milliseconds;
  // Null stands for a setting that is absent. "0" is a valid setting meaning no delay and must
  // stay distinct from the fallback, while empty text, a fraction and a negative number all give
  // 1000 ms.
  const std::pair<const char*, milliseconds> cases[] = {
      {nullptr, milliseconds(1000)}, {"0", milliseconds(0)},     {"250", milliseconds(250)},
      {"", milliseconds(1000)},      {"1.5", milliseconds(1000)}, {"-1", milliseconds(1000)},
  };
  // The null row is labelled "unset", so a failure there can be told from one in the row with the
  // empty string.
  for (const auto& [setting, delay] : cases) EXPECT_EQ(progress_delay(setting), delay) << (setting ? setting : "unset");
}

// The library's own sentence for each code, for programs that word no errors of their own: one for
// every code, whole, whatever numbers, reason and text it holds.
TEST(LibrarySentences, EveryCodeHasOne) {
  // library_unavailable is the last code.
  for (int code = 0; code <= static_cast<int>(errc::library_unavailable); ++code) {
    const error failure(static_cast<errc>(code), {11, 22, 33, 44}, EACCES, "a text");
    const std::string said = to_string(failure);
    ASSERT_FALSE(said.empty()) << code;
    EXPECT_TRUE(std::isupper(static_cast<unsigned char>(said.front()))) << code << ": " << said;
    EXPECT_EQ(said.back(), '.') << code << ": " << said;
    EXPECT_EQ(said.find_first_of("{}%<>"), std::string::npos) << code << ": " << said;
    EXPECT_EQ(said.find("  "), std::string::npos) << code << ": " << said;
    EXPECT_EQ(said.find("no code known"), std::string::npos) << code << ": " << said;
  }
}

TEST(LibrarySentences, SayTheNumbersByName) {
  const struct {
    error failure;
    const char* said;
  } cases[] = {
      {error(errc::image_too_large, {70000, 90000}).about(image_format::png),
       "The PNG file claims 70000 x 90000 pixels: a reduction takes from 1 x 1 up to 4294967296 pixels."},
      {error(errc::line_too_short, {2, 40, 1}).about(image_format::pcx),
       "The PCX file's BytesPerLine of 2 is too small for 40 pixels of 1 bits."},
      {error(errc::data_too_short, {3, 2, 8, 5}).about(image_format::pcx),
       "The PCX file's header claims 3 x 2 pixels in rows of 8 bytes, more than its 5 bytes of pixel data can "
       "hold."},
      {error(errc::header_malformed, {static_cast<int>(pnm_field::tuple_type)}).about(image_format::pam),
       "The PAM file's header has its tuple type missing or malformed."},
      {error(errc::sample_malformed, {3, 7}).about(image_format::ppm),
       "The PPM file's sample at column 3 of row 7 is not a number up to its maxval."},
      {error(errc::no_drawing, {-1, 128}).about(image_format::tiff),
       "The TIFF file holds no drawing: no pixel is darker than the level 128."},
      {error(errc::larger_than_drawing, {589, 416}), "The size is larger than the drawing, which is 589 x 416."},
      {error(errc::line_too_wide, {65536, 65536}),
       "The width 65536 is too wide for the PCX layout: a scan line of 65536 bytes does not fit the 16-bit "
       "BytesPerLine field."},
      {error::from_system(errc::output_unwritable, ENOSPC), "The output could not be written: No space left on device."},
  };
  for (const auto& c : cases) EXPECT_EQ(to_string(c.failure), c.said);
}

}  // namespace
