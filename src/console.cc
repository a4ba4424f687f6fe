#include "console.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <limits>
#include <ostream>

namespace {

constexpr int default_terminal_columns = 80;

// What the signal handler needs to put the terminal back while a key is awaited.
int restore_fd = -1;
termios restore_settings{};

constexpr std::array<int, 4> ending_signals = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};

// Restores the terminal and ends the program as the signal would have, with the status a shell
// gives it (130 for Ctrl-C). Only async-signal-safe calls.
extern "C" void restore_terminal_and_end(int signal_number) {
  ::tcsetattr(restore_fd, TCSANOW, &restore_settings);
  ::_exit(128 + signal_number);
}

std::optional<char> read_terminal_key(int fd, std::ostream& out) {
  termios settings{};
  if (::tcgetattr(fd, &settings) != 0) return std::nullopt;
  restore_fd = fd;
  restore_settings = settings;

  struct sigaction restoring {};
  restoring.sa_handler = restore_terminal_and_end;
  sigemptyset(&restoring.sa_mask);
  std::array<struct sigaction, ending_signals.size()> previous{};
  for (std::size_t i = 0; i < ending_signals.size(); ++i) {
    ::sigaction(ending_signals[i], &restoring, &previous[i]);
  }

  // No line editing, so the key arrives without Enter, and no CR-to-NL mapping, so Enter arrives and
  // is echoed as a carriage return: echoed as itself, not drawn as ^M. Echo and the signal keys stay
  // on.
  termios single_key = settings;
  single_key.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHOCTL);
  single_key.c_iflag &= ~static_cast<tcflag_t>(ICRNL);
  single_key.c_cc[VMIN] = 1;
  single_key.c_cc[VTIME] = 0;
  std::optional<char> key;
  if (::tcsetattr(fd, TCSANOW, &single_key) == 0) {
    // The prompt appears only once a key can no longer be taken by line editing.
    out.flush();
    char byte = 0;
    ssize_t got = 0;
    do {
      got = ::read(fd, &byte, 1);
    } while (got < 0 && errno == EINTR);
    if (got == 1) key = byte;
    ::tcsetattr(fd, TCSANOW, &settings);
  }

  for (std::size_t i = 0; i < ending_signals.size(); ++i) {
    ::sigaction(ending_signals[i], &previous[i], nullptr);
  }
  return key;
}

}  // namespace

console::console(std::istream& in, std::ostream& out, int terminal_fd)
    : in_(in), out_(out), terminal_fd_(terminal_fd) {}

std::optional<std::string> console::read_word() {
  std::string word;
  if (in_ >> word) return word;
  return std::nullopt;
}

number_answer console::read_number() {
  number_answer answer;
  if (!(in_ >> std::ws)) return answer;
  const auto take = [&] { answer.text += static_cast<char>(in_.get()); };
  const auto next_is = [&](auto accept) {
    const int c = in_.peek();
    return c != std::char_traits<char>::eof() && accept(static_cast<unsigned char>(c));
  };
  if (next_is([](unsigned char c) { return c == '+' || c == '-'; })) take();
  const bool negative = !answer.text.empty() && answer.text[0] == '-';
  std::int64_t magnitude = 0;
  bool fits = true;
  std::size_t digits = 0;
  while (next_is([](unsigned char c) { return std::isdigit(c) != 0; })) {
    take();
    ++digits;
    if (!fits) continue;  // the digits still belong to the text
    magnitude = magnitude * 10 + (answer.text.back() - '0');
    fits = magnitude <= std::int64_t{std::numeric_limits<int>::max()} + 1;
  }
  if (digits == 0) {
    // Not a number: the rest of the word shows what was typed.
    while (next_is([](unsigned char c) { return std::isspace(c) == 0; })) take();
    return answer;
  }
  const std::int64_t value = negative ? -magnitude : magnitude;
  if (fits && value >= std::numeric_limits<int>::min() && value <= std::numeric_limits<int>::max()) {
    answer.value = static_cast<int>(value);
  }
  return answer;
}

std::optional<char> console::read_key() {
  if (terminal_fd_ >= 0) return read_terminal_key(terminal_fd_, out_);
  out_.flush();
  char key = 0;
  if (in_ >> key) return key;
  return std::nullopt;
}

int terminal_columns(const char* columns_variable, int fd) {
  if (columns_variable != nullptr) {
    const std::string_view text(columns_variable);
    int columns = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), columns);
    if (error == std::errc() && end == text.data() + text.size() && columns > 0) return columns;
  }
  winsize size{};
  if (fd >= 0 && ::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return default_terminal_columns;
}
