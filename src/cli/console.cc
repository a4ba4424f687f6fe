#include "console.h"

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <limits>
#include <ostream>

#include "termination.h"

namespace quarvel {

namespace {

constexpr int default_terminal_columns = 80;

// What the signal handlers need while a key is awaited: the terminal, its own settings and the
// single-key ones. Set before the handlers are installed.
int key_fd = -1;
termios usual_settings{};
termios single_key_settings{};

// Puts the terminal back and moves to a new line when a signal ends the program at a key, so the
// shell's prompt starts a line of its own. Only calls that are safe at any moment.
void restore_terminal_at_end() {
  ::tcsetattr(key_fd, TCSANOW, &usual_settings);
  const char newline = '\n';
  [[maybe_unused]] const ssize_t ignored = ::write(key_fd, &newline, 1);
}

// Ctrl-Z: the terminal is the shell's again while the program is stopped, and the key's once it
// goes on.
extern "C" void restore_terminal_and_stop(int signal_number) {
  const int saved_errno = errno;
  ::tcsetattr(key_fd, TCSANOW, &usual_settings);
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);  // stops here, the signal not being blocked in its own handler
  ::signal(signal_number, restore_terminal_and_stop);
  ::tcsetattr(key_fd, TCSANOW, &single_key_settings);
  errno = saved_errno;
}

// For the time of one key: the signals that end the program restore the terminal first (through
// the thread that takes them), and Ctrl-Z gives it back while stopped. What was there before is put
// back after the key. A stop signal the program was started ignoring stays ignored.
class key_signals {
 public:
  key_signals() {
    termination::set_last_words(restore_terminal_at_end);
    ::sigaction(SIGTSTP, nullptr, &previous_stop_);
    if (previous_stop_.sa_handler == SIG_IGN) return;
    struct sigaction handler {};
    handler.sa_handler = restore_terminal_and_stop;
    handler.sa_flags = SA_NODEFER;
    sigemptyset(&handler.sa_mask);
    ::sigaction(SIGTSTP, &handler, nullptr);
  }
  ~key_signals() {
    ::sigaction(SIGTSTP, &previous_stop_, nullptr);
    termination::set_last_words(nullptr);
  }
  key_signals(const key_signals&) = delete;
  key_signals& operator=(const key_signals&) = delete;

 private:
  struct sigaction previous_stop_ {};
};

// Reads one byte, waiting at most `wait_ms` milliseconds (or without limit when negative).
std::optional<unsigned char> read_byte(int fd, int wait_ms) {
  unsigned char byte = 0;
  while (true) {
    if (wait_ms >= 0) {
      pollfd ready{fd, POLLIN, 0};
      const int n = ::poll(&ready, 1, wait_ms);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return std::nullopt;
    }
    const ssize_t got = ::read(fd, &byte, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got != 1) return std::nullopt;
    return byte;
  }
}

// A key that sends several bytes is one answer: the rest of an escape sequence (an arrow, a function
// key) or of a character beyond ASCII arrives with its first byte, and is read and dropped here.
void drop_rest_of_key(int fd, unsigned char first) {
  constexpr int same_key_ms = 50;
  if (first == 0x1B) {
    const auto second = read_byte(fd, same_key_ms);
    if (!second || (*second != '[' && *second != 'O')) return;
    for (int i = 0; i < 16; ++i) {  // parameters, then a final byte from 0x40 to 0x7E
      const auto next = read_byte(fd, same_key_ms);
      if (!next || (*second == 'O') || (*next >= 0x40 && *next <= 0x7E)) return;
    }
    return;
  }
  const int continuation = first >= 0xF0 ? 3 : first >= 0xE0 ? 2 : first >= 0xC0 ? 1 : 0;
  for (int i = 0; i < continuation; ++i) {
    if (!read_byte(fd, same_key_ms)) return;
  }
}

std::optional<char> read_terminal_key(int fd, std::ostream& out) {
  if (::tcgetattr(fd, &usual_settings) != 0) return std::nullopt;
  key_fd = fd;
  // No line editing, so the key arrives without Enter, and no CR-to-NL mapping, so Enter arrives and
  // is echoed as a carriage return: echoed as itself, not drawn as ^M. Echo and the signal keys stay
  // on.
  single_key_settings = usual_settings;
  single_key_settings.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHOCTL);
  single_key_settings.c_iflag &= ~static_cast<tcflag_t>(ICRNL);
  single_key_settings.c_cc[VMIN] = 1;
  single_key_settings.c_cc[VTIME] = 0;

  const key_signals handlers;
  std::optional<char> key;
  if (::tcsetattr(fd, TCSANOW, &single_key_settings) == 0) {
    // The prompt appears only once a key can no longer be taken by line editing.
    out.flush();
    const std::optional<unsigned char> byte = read_byte(fd, -1);
    // The end-of-input key (Ctrl-D) ends the input here as it does at a line read.
    if (byte && *byte != usual_settings.c_cc[VEOF]) {
      drop_rest_of_key(fd, *byte);
      key = static_cast<char>(*byte);
    }
    ::tcsetattr(fd, TCSANOW, &usual_settings);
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
  } else {
    answer.out_of_range = true;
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

}  // namespace quarvel
