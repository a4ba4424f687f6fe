#include "dialogue.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "test_images.h"

namespace {

// The dialogue answered from a string, as a script pipes it in, on a drawing of 7 x 21 ink pixels
// cropped out of paper.
class DialogueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::current_path(dir_.path());
    PCX image;
    ASSERT_TRUE(image.initPCX(make_header(9, 23), make_palette()).ok());
    for (int y = 1; y <= 21; ++y) std::fill_n(image.row(y) + 1, 7, 1);
    ASSERT_TRUE(image.encode_to_file("in.pcx").ok());
  }
  void TearDown() override { std::filesystem::current_path(std::filesystem::temp_directory_path()); }

  int run(const std::string& input) {
    std::istringstream in(input);
    // Drops the text of the previous run, so each case is compared with its own output. Console
    // and dialogue share the stream, which puts prompts and progress lines in one checked order.
    out_.str("");
    console con(in, out_, -1);
    return run_dialogue(con, out_);
  }

  scratch_dir dir_;
  std::ostringstream out_;
};

const std::string welcome = "Welcome to the Quarvel v1.0\n";
const std::string names = "Enter source PCX filename:  Enter output PCX filename:  ";
const std::string aspect = "Do you wish to maintain the aspect ratio (Y/n)? ";
const std::string by_side = "\nScale by (w)idth or (H)eight? ";
const std::string width_prompt = "\nEnter output width (in pixels):  ";
const std::string pipeline_start = "\nPCX size:  9x23...decoding data.\nClipping bitmap...\nClipping from (1,1) to (7,21)\n";
const std::string farewell = "Thank you for using Quarvel v1.0\n";

std::string saved(int w, int h) {
  return "Scaling bitmap...\nEncoding bitmap data (dimensions " + std::to_string(w) + "x" +
         std::to_string(h) + ") to out.pcx.\nPCX file saved.\n";
}

TEST_F(DialogueTest, EachBranchAsksItsQuestionsAndDerivesTheSize) {
  struct branch_case {
    const char* name;
    std::string input;
    std::string questions;
    int w, h;
  };
  // With a 7x21 crop, a height of 14 gives 14 * 7 / 21 = 4.67, cut to 4, and 7 gives 2.33, cut to
  // 2. A width of 5 would give exactly 15, yet 14 is expected: 7/21 rounded to float lies just
  // above 1/3, so 5 divided by it in a wider type falls just short of 15.
  const branch_case cases[] = {
      {"y, w: the height is derived in extended precision", "in.pcx out.pcx\ny\nw\n5\n",
       aspect + by_side + width_prompt, 5, 14},
      {"Y, H", "in.pcx\nout.pcx\nY\nH\n14\n", aspect + by_side + "\nEnter output height (in pixels):  ", 4, 14},
      {"any other key keeps the aspect and scales by height", "in.pcx out.pcx q z 7", aspect + by_side + "\nEnter output height (in pixels):  ", 2, 7},
      {"N: both sides typed", "in.pcx out.pcx N 3 4", aspect + width_prompt + "Enter output height:  ", 3, 4},
      {"n with a width of -1 derives it", "in.pcx out.pcx n -1 14", aspect + width_prompt + "Enter output height:  ", 4, 14},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run(c.input), 0) << c.name;
    EXPECT_EQ(out_.str(), welcome + names + c.questions + pipeline_start + saved(c.w, c.h) + farewell)
        << c.name;
    EXPECT_TRUE(std::filesystem::exists("out.pcx")) << c.name;
    // Otherwise a later case would find this out.pcx and pass its check without writing one.
    std::filesystem::remove("out.pcx");
  }
}

TEST_F(DialogueTest, AFailureStopsTheRunWithOneLineAndNoOutput) {
  struct failure_case {
    const char* name;
    std::string input;
    std::string questions;
    std::string lines;
  };
  const std::string keep_width = aspect + by_side + width_prompt;
  // In "n 3x 4" the width takes 3 and leaves x for the height question, so the 4 is never reached.
  // 4294967296 is 2 to the 32nd and would turn into 0 if cut to 32 bits. A size without pixels or
  // beyond the crop is reported only after clipping.
  const failure_case cases[] = {
      {"no source name", "", "Enter source PCX filename:  ", "\nThe input ended before the source file name was given.\n"},
      {"no output name", "in.pcx", names, "\nThe input ended before the output file name was given.\n"},
      {"no key", "in.pcx out.pcx", names + aspect, "\nThe input ended before the question was answered.\n"},
      {"no second key", "in.pcx out.pcx y", names + aspect + by_side, "\nThe input ended before the question was answered.\n"},
      {"no width", "in.pcx out.pcx y w", names + keep_width, "\nThe input ended before the output width was given.\n"},
      {"a width that is not a number", "in.pcx out.pcx y w abc", names + keep_width,
       "\nThe output width \"abc\" is not a whole number of pixels.\n"},
      {"a width beyond 32 bits", "in.pcx out.pcx y w 4294967296", names + keep_width,
       "\nThe output width \"4294967296\" is out of range.\n"},
      {"a height left in the input after a bad width", "in.pcx out.pcx n 3x 4",
       names + aspect + width_prompt + "Enter output height:  ",
       "\nThe output height \"x\" is not a whole number of pixels.\n"},
      {"a missing source", "nosuch.pcx out.pcx y w 5", names + keep_width,
       "\nError opening PCX file nosuch.pcx for input.\n"},
      {"a derived height of 0", "in.pcx out.pcx y w 0", names + keep_width,
       pipeline_start + "Output size 0x0 has no pixels: width and height must be at least 1.\n"},
      {"a typed size of 0", "in.pcx out.pcx n 0 5", names + aspect + width_prompt + "Enter output height:  ",
       pipeline_start + "Output size 0x5 has no pixels: width and height must be at least 1.\n"},
      {"larger than the crop", "in.pcx out.pcx y w 8", names + keep_width,
       pipeline_start + "Scaling bitmap...\nSource bitmap is smaller than requested destination bitmap.\n"},
      {"larger than the crop by a derived side", "in.pcx out.pcx y h 2147483647", names + aspect + by_side + "\nEnter output height (in pixels):  ",
       pipeline_start + "Scaling bitmap...\nSource bitmap is smaller than requested destination bitmap.\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run(c.input), 1) << c.name;
    EXPECT_EQ(out_.str(), welcome + c.questions + c.lines + farewell) << c.name;
    EXPECT_FALSE(std::filesystem::exists("out.pcx")) << c.name;
  }
}

}  // namespace
