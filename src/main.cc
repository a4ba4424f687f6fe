// Quarvel: shrinks a line drawing stored as a PCX image so that its thin strokes survive. With no
// arguments it holds the dialogue; with arguments it is the command line.
#include <signal.h>
#include <unistd.h>

#include <iostream>

#include "cli.h"
#include "console.h"
#include "dialogue.h"

int main(int argc, char** argv) {
  // Past a file-size limit a write should fail and be reported, leaving no partial output, rather
  // than end the program.
  ::signal(SIGXFSZ, SIG_IGN);
  if (argc > 1) return run_command_line(argc, argv, std::cout, std::cerr);
  console con(std::cin, std::cout, ::isatty(STDIN_FILENO) ? STDIN_FILENO : -1);
  return run_dialogue(con, std::cout);
}
