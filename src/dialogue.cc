/*
 * Asks for the file names and the wanted size one question at a time, then runs the pipeline on
 * the answers. The questions stop at the first answer that can't be used, and a sentence saying
 * why is kept in place of the missing value. That sentence is reported instead of starting the
 * pipeline; either way the closing line is printed, and the result is 0 only when the pipeline
 * gave a value.
 */
#include "dialogue.h"

#include <cctype>
#include <new>
#include <optional>
#include <string>

#include "pipeline.h"
#include "report.h"

namespace {

constexpr const char* width_prompt = "\nEnter output width (in pixels):  ";

// tolower is undefined for negative values other than EOF, which a plain char above 127 can be,
// hence the cast.
char folded(char key) { return static_cast<char>(std::tolower(static_cast<unsigned char>(key))); }

// The answers, or the line that says which one is missing.
struct answers {
  request job;
  // Empty as long as every question asked so far was answered; run_dialogue starts the pipeline
  // only then.
  std::string failure;
};

answers ask(console& con) {
  answers a;
  const auto ended = [](const char* what) {
    return std::string("The input ended before the ") + what + " was given.";
  };
  const auto word = [&](const char* prompt, const char* what, std::string& into) {
    con.print(prompt);
    const std::optional<std::string> answer = con.read_word();
    if (!answer) a.failure = ended(what);
    else into = *answer;
    return answer.has_value();
  };
  const auto number = [&](const char* prompt, const char* what, int& into) {
    con.print(prompt);
    const number_answer answer = con.read_number();
    const std::string quoted = std::string("The ") + what + " \"" + answer.text + "\"";
    // Order matters: empty text without a value means the input ended, so it is tested before the
    // messages that quote the text.
    if (answer.value) into = *answer.value;
    else if (answer.text.empty()) a.failure = ended(what);
    else if (answer.out_of_range) a.failure = quoted + " is out of range.";
    else a.failure = quoted + " is not a whole number of pixels.";
    return answer.value.has_value();
  };
  const auto key = [&](const char* prompt) -> std::optional<char> {
    con.print(prompt);
    const std::optional<char> answer = con.read_key();
    if (!answer) a.failure = "The input ended before the question was answered.";
    return answer ? std::optional<char>(folded(*answer)) : std::nullopt;
  };

  if (!word("Enter source PCX filename:  ", "source file name", a.job.source) ||
      !word("Enter output PCX filename:  ", "output file name", a.job.output)) {
    return a;
  }
  const std::optional<char> keep_aspect = key("Do you wish to maintain the aspect ratio (Y/n)? ");
  if (!keep_aspect) return a;
  // Only n or N declines; any other key keeps the ratio.
  if (*keep_aspect == 'n') {
    if (number(width_prompt, "output width", a.job.width)) {
      number("Enter output height:  ", "output height", a.job.height);
    }
    return a;
  }
  const std::optional<char> side = key("\nScale by (w)idth or (H)eight? ");
  if (!side) return a;
  // Just one side is set here; the other stays as request initialises it.
  if (*side == 'w') number(width_prompt, "output width", a.job.width);
  else number("\nEnter output height (in pixels):  ", "output height", a.job.height);
  return a;
}

}  // namespace

int run_dialogue(console& con, std::ostream& out) {
  out << "Welcome to the Quarvel v1.0\n";
  answers a = ask(con);
  a.job.standard_output_taken = true;
  out << "\n";
  reporter report(out, out);
  bool written = false;
  try {
    if (!a.failure.empty()) report.error(a.failure);
    else written = run_pipeline(a.job, report).has_value();
  } catch (const std::bad_alloc&) {  // the steps report the large blocks they can't get themselves
    report.error("Out of memory.");
  }
  out << "Thank you for using Quarvel v1.0\n";
  return written ? 0 : 1;
}
