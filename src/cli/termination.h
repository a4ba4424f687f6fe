// Ending on a signal without leaving anything behind. The signals that end a run (SIGINT, SIGTERM,
// SIGHUP, SIGQUIT) are blocked in every thread and taken by one thread of their own, which waits
// until no temporary file is being named, removes those that have a name, restores the terminal if a
// key was awaited, and then lets the signal end the program as it would have: the parent sees it
// killed by that signal (a shell loop stops at Ctrl-C).
#pragma once

namespace quarvel::termination {

// Blocks the signals in this thread and those it starts, and starts the thread that takes them. A
// signal the program was started ignoring (under nohup, say) stays ignored. Call in main before any
// other thread starts. Without it (or when no thread can be started) the signals act as they would.
void install();

// Called, on the signal's thread, just before the program ends: puts the terminal back. One at a
// time; null for none. The function must be safe to call from any thread at any moment.
void set_last_words(void (*restore)());

}  // namespace quarvel::termination
