// Quarvel: shrinks a line drawing stored as a PCX image so that its thin strokes survive.
#include <signal.h>
#include <unistd.h>

#include <iostream>

#include "console.h"
#include "dialogue.h"

int main() {
  // Past a file-size limit a write should fail and be reported, with the temporary output removed,
  // rather than end the program.
  ::signal(SIGXFSZ, SIG_IGN);
  console con(std::cin, std::cout, ::isatty(STDIN_FILENO) ? STDIN_FILENO : -1);
  return run_dialogue(con, std::cout);
}
