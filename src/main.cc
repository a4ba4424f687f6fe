// Quarvel: shrinks a line drawing stored as a PCX image so that its thin strokes survive.
#include <signal.h>
#include <unistd.h>

#include <iostream>
#include <new>

#include "console.h"
#include "dialogue.h"

int main() {
  // Past a file-size limit a write should fail and be reported, with the temporary output removed,
  // rather than end the program.
  ::signal(SIGXFSZ, SIG_IGN);
  console con(std::cin, std::cout, ::isatty(STDIN_FILENO) ? STDIN_FILENO : -1);
  try {
    return run_dialogue(con, std::cout);
  } catch (const std::bad_alloc&) {
    std::cout << "Out of memory." << std::endl;
    return 1;
  }
}
