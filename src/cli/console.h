// The console operations the front ends need: prompts, word and number reads, the single keystroke,
// and the terminal's width. Terminal settings are touched here and nowhere else.
#pragma once

#include <istream>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace quarvel {

// A decimal integer as typed: the value when it is one and fits 32 bits, and the text that was
// read either way (empty when the input ended first).
struct number_answer {
  std::optional<int> value;
  std::string text;
  bool out_of_range = false;  // digits, but beyond 32 bits
};

class console {
 public:
  // Words and numbers are read from `in` with the usual formatted-input rules (leading white space
  // skipped, the character that ends an answer left for the next read). Keys are read straight from
  // `terminal_fd` when it is an open terminal; otherwise (-1) a key is the next character of `in`
  // that is not white space.
  console(std::istream& in, std::ostream& out, int terminal_fd);

  // Prints text as it stands; a line read waiting on the terminal first writes it out.
  void print(std::string_view text) { out_ << text; }

  // The next word, or nothing when the input ends first.
  std::optional<std::string> read_word();

  // An optional sign and decimal digits, ending at the first other character.
  number_answer read_number();

  // One keystroke, after flushing the output. On a terminal it needs no Enter, the terminal echoes it
  // (Enter as a carriage return) and text buffered for line reads is not seen; the terminal's
  // settings are restored right after the key, and also when a signal ends the program while it
  // waits. Nothing when the input ends first.
  std::optional<char> read_key();

 private:
  std::istream& in_;
  std::ostream& out_;
  int terminal_fd_;
};

// How many columns text may take on the terminal: `columns_variable` (the COLUMNS value, or null)
// when it is a whole number from 1 up, else the width of the terminal open on `fd` (-1: none), else
// 80.
int terminal_columns(const char* columns_variable, int fd);

}  // namespace quarvel
