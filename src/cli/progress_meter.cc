#include "progress_meter.h"

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <string>
#include <string_view>

#include "descriptors.h"
#include "termination.h"
#include "worker_threads.h"
#include "words.h"

namespace quarvel {
namespace {

// What is on the terminal, for the signal thread's last words: the descriptor and the columns the
// line takes. Written only while the meter's mutex is held.
std::atomic<int> shown_fd{-1};
std::atomic<std::size_t> shown_columns{0};

// A line that can't be drawn is not worth failing the run for.
void put(int fd, std::string_view text) { [[maybe_unused]] const bool whole = write_all(fd, text.data(), text.size()); }

// Overwrites `columns` with spaces and returns to the line's start; safe in a signal's last words.
void blank(int fd, std::size_t columns) {
  static constexpr char spaces[] = "                                                                                ";
  put(fd, "\r");
  for (; columns > 0; columns -= std::min(columns, sizeof spaces - 1)) {
    put(fd, {spaces, std::min(columns, sizeof spaces - 1)});
  }
  put(fd, "\r");
}

void clear_shown() {
  const int fd = shown_fd.load();
  if (fd >= 0) blank(fd, shown_columns.load());
}

}  // namespace

std::chrono::milliseconds progress_delay(const char* setting) {
  constexpr std::chrono::milliseconds usual{1000};
  if (setting == nullptr) return usual;
  const std::string_view text(setting);
  unsigned ms = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), ms);
  return error == std::errc() && end == text.data() + text.size() && !text.empty() ? std::chrono::milliseconds(ms)
                                                                                    : usual;
}

progress_meter::progress_meter(int fd, std::size_t total, std::chrono::milliseconds delay)
    : fd_(fd), total_(total), start_(std::chrono::steady_clock::now()), delay_(delay) {
  if (fd_ < 0) return;
  termination::set_last_words(clear_shown);
  // Without a thread of its own the run goes on without the line.
  ticker_ = std::make_unique<worker_threads>(1, [this] { tick(); });
}

progress_meter::~progress_meter() {
  if (fd_ < 0) return;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    ending_ = true;
  }
  changed_.notify_all();
  ticker_.reset();
  const std::lock_guard<std::mutex> lock(mutex_);
  clear();
  termination::set_last_words(nullptr);
}

void progress_meter::finished(bool written) {
  if (fd_ < 0) return;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    ++done_;
    if (!written) ++failed_;
  }
  changed_.notify_all();
}

void progress_meter::tick() {
  std::unique_lock<std::mutex> lock(mutex_);
  // Redrawn when a source ends, and each quarter second for the clock.
  while (!ending_) {
    draw();
    changed_.wait_for(lock, std::chrono::milliseconds(250));
  }
}

void progress_meter::draw() noexcept {
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_);
  // Not while the run is in the background of its terminal, where the line would land on the
  // shell's; a terminal that is not the run's own has no foreground to ask.
  const pid_t foreground = ::tcgetpgrp(fd_);
  if (elapsed < delay_ || (foreground >= 0 && foreground != ::getpgrp())) return;
  try {
    const std::int64_t taken = elapsed.count();
    const std::int64_t left = done_ == 0 ? -1
                                         : taken * static_cast<std::int64_t>(total_ - done_) /
                                               static_cast<std::int64_t>(done_);
    std::string text = words::progress_meter_line(done_, failed_, total_, taken, left);
    // Kept to one row of the terminal, so that a carriage return goes back over all of it.
    struct winsize size {};
    if (::ioctl(fd_, TIOCGWINSZ, &size) == 0 && size.ws_col > 1 && text.size() >= size.ws_col) {
      text.resize(size.ws_col - 1u);
    }
    const std::size_t before = shown_columns.load();
    std::string line = "\r" + text;
    if (text.size() < before) line.append(before - text.size(), ' ').append("\r").append(text);
    put(fd_, line);
    shown_fd.store(fd_);
    shown_columns.store(text.size());
  } catch (...) {
    // Without the memory for the line the run goes on without it.
  }
}

void progress_meter::clear() {
  if (shown_fd.load() < 0) return;
  blank(fd_, shown_columns.load());
  shown_fd.store(-1);
  shown_columns.store(0);
}

progress_meter::hold::hold(progress_meter& meter) : meter_(meter) {
  if (meter_.fd_ < 0) return;
  lock_ = std::unique_lock<std::mutex>(meter_.mutex_);
  meter_.clear();
}

progress_meter::hold::~hold() {
  if (lock_.owns_lock() && !meter_.ending_) meter_.draw();
}

}  // namespace quarvel
