#include "console.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

TEST(ReadNumber, TakesASignAndDigitsAndStopsAtTheRest) {
  struct number_case {
    const char* input;
    std::optional<int> value;
    std::string text;
    std::string left;  // what the next word read gets
  };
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

}  // namespace
