#include "dialogue.h"

#include <algorithm>
#include <cctype>
#include <new>
#include <optional>
#include <string>

#include "processors.h"
#include "quarvel/streams.h"
#include "transcript.h"
#include "words.h"

namespace quarvel {
namespace {

// "-" is a file name like any other, and standard output carries the questions and lines.
constexpr stream_conventions dialogue_streams{.standard_output_taken = true};

char folded(char key) { return static_cast<char>(std::tolower(static_cast<unsigned char>(key))); }

// The answers, or the line that says which one is missing.
struct answers {
  request job;
  std::string failure;
};

answers ask(console& con) {
  answers a;
  a.job.size.threads = usable_processors();
  // The dialogue's bytes are those it has always written.
  a.job.size.boxes = box_bounds::float_ratio;
  using words::answer;
  const auto word = [&](const char* prompt, answer what, std::string& into) {
    con.print(prompt);
    const std::optional<std::string> typed = con.read_word();
    if (!typed) a.failure = words::input_ended(what);
    else into = *typed;
    return typed.has_value();
  };
  const auto number = [&](const char* prompt, answer what, int& into) {
    con.print(prompt);
    const number_answer typed = con.read_number();
    if (typed.value) into = *typed.value;
    else if (typed.text.empty()) a.failure = words::input_ended(what);
    else if (typed.out_of_range) a.failure = words::out_of_range(what, typed.text);
    else a.failure = words::not_whole_pixels(what, typed.text);
    return typed.value.has_value();
  };
  const auto key = [&](const char* prompt) -> std::optional<char> {
    con.print(prompt);
    const std::optional<char> typed = con.read_key();
    if (!typed) a.failure = words::input_ended_at_question();
    return typed ? std::optional<char>(folded(*typed)) : std::nullopt;
  };

  if (!word(words::source_prompt, answer::source_name, a.job.source) ||
      !word(words::output_prompt, answer::output_name, a.job.output)) {
    return a;
  }
  const std::optional<char> keep_aspect = key(words::aspect_prompt);
  if (!keep_aspect) return a;
  if (*keep_aspect == 'n') {
    if (number(words::width_prompt, answer::width, a.job.size.width)) {
      number(words::second_height_prompt, answer::height, a.job.size.height);
    }
    return a;
  }
  const std::optional<char> side = key(words::side_prompt);
  if (!side) return a;
  if (*side == 'w') number(words::width_prompt, answer::width, a.job.size.width);
  else number(words::height_prompt, answer::height, a.job.size.height);
  return a;
}

}  // namespace

int run_dialogue(console& con, std::ostream& out) {
  out << words::welcome();
  answers a = ask(con);
  out << "\n";
  transcript lines(out, out, words::voice::dialogue);
  bool written = false;
  try {
    if (!a.failure.empty()) lines.line(a.failure);
    else written = reduce_and_tell(a.job, dialogue_streams, lines).has_value();
  } catch (const std::bad_alloc&) {  // the steps report the large blocks they can't get themselves
    lines.line(words::out_of_memory);
  }
  out << words::farewell();
  return written ? 0 : 1;
}

}  // namespace quarvel
