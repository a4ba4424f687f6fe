/*
 * Turns an ending signal into an orderly end on a thread of its own. install() blocks the signals
 * and starts that thread, which sits in sigwait() until one arrives; end_by() then removes the
 * temporaries, calls the registered last words and raises the signal again with its default
 * action. Ordinary code can run there because it is not a signal handler.
 */
#include "termination.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>

#include "temporaries.h"

namespace quarvel::termination {
namespace {

constexpr std::array<int, 4> ending_signals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

std::atomic<void (*)()> last_words{nullptr};

[[noreturn]] void end_by(int signal_number) {
  const auto held = quarvel::named_temporaries::hold();  // nobody names a temporary from here on
  quarvel::named_temporaries::unlink_all();
  if (void (*restore)() = last_words.load()) restore();
  ::signal(signal_number, SIG_DFL);
  sigset_t just_this;
  sigemptyset(&just_this);
  sigaddset(&just_this, signal_number);
  ::pthread_sigmask(SIG_UNBLOCK, &just_this, nullptr);
  ::raise(signal_number);  // blocked in every other thread, so it ends the program here
  ::_exit(128 + signal_number);
}

extern "C" void* take_signals(void* waited) {
  const auto* set = static_cast<const sigset_t*>(waited);
  while (true) {
    int signal_number = 0;
    if (::sigwait(set, &signal_number) == 0) end_by(signal_number);
  }
}

}  // namespace

void install() {
  // Static because the detached thread still reads the set after install() has returned.
  static sigset_t waited;
  sigemptyset(&waited);
  for (const int s : ending_signals) {
    struct sigaction current {};
    ::sigaction(s, nullptr, &current);
    if (current.sa_handler != SIG_IGN) sigaddset(&waited, s);
  }
  // Blocked before the thread is created, so that it inherits the mask, which sigwait() needs; the
  // old mask is kept for undoing this.
  sigset_t before;
  ::pthread_sigmask(SIG_BLOCK, &waited, &before);
  // A small stack, so that the thread still starts under a tight memory limit.
  pthread_attr_t attributes;
  pthread_t thread;
  bool started = ::pthread_attr_init(&attributes) == 0;
  if (started) {
    ::pthread_attr_setstacksize(&attributes, 64 * 1024);
    ::pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    started = ::pthread_create(&thread, &attributes, take_signals, &waited) == 0;
    ::pthread_attr_destroy(&attributes);
  }
  // With nobody waiting, the blocked signals would stay pending and Ctrl-C would do nothing.
  if (!started) ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

void set_last_words(void (*restore)()) { last_words.store(restore); }

}  // namespace quarvel::termination
