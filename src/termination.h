// Ending on a signal without leaving anything behind. The signals that end a run (SIGINT, SIGTERM,
// SIGHUP, SIGQUIT) are blocked in every thread and taken by one thread of their own, which waits
// until no temporary file is being named, removes those that have a name, restores the terminal if a
// key was awaited, and then lets the signal end the program as it would have: the parent sees it
// killed by that signal (a shell loop stops at Ctrl-C).
#pragma once

#include <mutex>
#include <string>

namespace termination {

// Blocks the signals in this thread and those it starts, and starts the thread that takes them. A
// signal the program was started ignoring (under nohup, say) stays ignored. Call in main before any
// other thread starts. Without it (or when no thread can be started) the signals act as they would.
void install();

// The temporary files that have a name in the file system. A temporary is named, renamed and
// removed with the lock held, and recorded in the same hold, so that a signal finds either no name
// or a recorded one.
class named_temporaries {
 public:
  // Holds off a terminating signal for as long as it lives.
  [[nodiscard]] static std::unique_lock<std::mutex> hold();
  // With hold() held: `name` in the directory open on `directory_fd` is a temporary from now on, or
  // no longer.
  static void add(int directory_fd, const std::string& name);
  static void remove(int directory_fd, const std::string& name);
};

// Called, on the signal's thread, just before the program ends: puts the terminal back. One at a
// time; null for none. The function must be safe to call from any thread at any moment.
void set_last_words(void (*restore)());

}  // namespace termination
