/*
 * Checks number, word and key reading over string streams, and the choice of a line width from a
 * text value or a terminal. The reading tests build a console on an input and an output stream
 * with -1 in place of a descriptor, and successive reads go on from where the last one stopped.
 * The width tests call terminal_columns directly, at the end against a pseudo-terminal whose size
 * the test sets itself.
 */
#include "console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

using namespace quarvel;

namespace {

TEST(ReadNumber, TakesASignAndDigitsAndStopsAtTheRest) {
  struct number_case {
    const char* input;
    std::optional<int> value;
    std::string text;
    std::string left;  // what the next word read gets
  };
  // The smallest int is written -2147483647 - 1 because 2147483648 does not fit an int before the
  // minus applies. A refused word is still consumed: after "abc def" the next word is def, whereas
  // 12abc is split and leaves abc.
  const number_case cases[] = {
      {"42\n", 42, "42", ""},
      {"  \n\t+7 x", 7, "+7", "x"},
      {"-1\n", -1, "-1", ""},
      {"12abc\n", 12, "12", "abc"},
      {"2147483647", 2147483647, "2147483647", ""},
      {"-2147483648", -2147483647 - 1, "-2147483648", ""},
      {"2147483648", std::nullopt, "2147483648", ""},
      {"99999999999999999999999", std::nullopt, "99999999999999999999999", ""},
      {"abc def", std::nullopt, "abc", "def"},
      {"- 5", std::nullopt, "-", "5"},
      {"", std::nullopt, "", ""},
      {" \n \n", std::nullopt, "", ""},
  };
  for (const auto& c : cases) {
    std::istringstream in(c.input);
    std::ostringstream out;
    console con(in, out, -1);
    const number_answer answer = con.read_number();
    EXPECT_EQ(answer.value, c.value) << c.input;
    EXPECT_EQ(answer.text, c.text) << c.input;
    EXPECT_EQ(con.read_word().value_or(""), c.left) << c.input;
  }
}

TEST(ReadWord, TakesWhitespaceDelimitedWordsOfAnyLength) {
  const std::string long_name(300, 'n');
  std::istringstream in("in.pcx out.pcx\n\n  \t" + long_name + "\r\n");
  std::ostringstream out;
  console con(in, out, -1);
  EXPECT_EQ(con.read_word(), "in.pcx");
  EXPECT_EQ(con.read_word(), "out.pcx");
  EXPECT_EQ(con.read_word(), long_name);
  EXPECT_EQ(con.read_word(), std::nullopt);
}

TEST(ReadKey, FromAPipeIsTheNextCharacterThatIsNotWhiteSpace) {
  std::istringstream in("\n  y\nW");
  std::ostringstream out;
  console con(in, out, -1);
  con.print("? ");
  EXPECT_EQ(con.read_key(), 'y');
  EXPECT_EQ(con.read_key(), 'W');
  EXPECT_EQ(con.read_key(), std::nullopt);
  EXPECT_EQ(out.str(), "? ") << "nothing is echoed";
}

TEST(TerminalColumns, TakesAWholeColumnsValueElseTheDefault) {
  struct columns_case {
    const char* variable;
    int columns;
  };
  // Only digits that make a value from 1 to 2147483647 count. A sign, a leading space or a
  // trailing letter spoils the whole text, so 40x gives 80 and not 40.
  const columns_case cases[] = {
      {"132", 132}, {"1", 1},   {"2147483647", 2147483647}, {nullptr, 80}, {"", 80}, {"0", 80},
      {"-40", 80},  {"40x", 80}, {" 40", 80}, {"+40", 80}, {"abc", 80}, {"2147483648", 80},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(terminal_columns(c.variable, -1), c.columns) << (c.variable ? c.variable : "unset");
  }
}

TEST(TerminalColumns, AsksTheTerminalWhenColumnsIsUnusable) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  // The terminal end can be opened only after grantpt and unlockpt on the master, and the master
  // has to stay open while the sizes are set and read.
  const int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  winsize size{};
  size.ws_col = 57;
  size.ws_row = 20;
  ASSERT_EQ(::ioctl(terminal, TIOCSWINSZ, &size), 0);
  EXPECT_EQ(terminal_columns(nullptr, terminal), 57);
  EXPECT_EQ(terminal_columns("abc", terminal), 57);
  EXPECT_EQ(terminal_columns("90", terminal), 90) << "COLUMNS comes first";
  size.ws_col = 0;  // a terminal that does not know its size
  ASSERT_EQ(::ioctl(terminal, TIOCSWINSZ, &size), 0);
  EXPECT_EQ(terminal_columns(nullptr, terminal), 80);
  const int not_a_terminal = ::open("/dev/null", O_RDONLY);
  EXPECT_EQ(terminal_columns(nullptr, not_a_terminal), 80);
  ::close(not_a_terminal);
  ::close(terminal);
  ::close(master);
}

}  // namespace
