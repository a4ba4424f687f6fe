// Quarvel: shrinks a line drawing stored as a PCX image so that its thin strokes survive. With no
// arguments it holds the dialogue; with arguments it is the command line.
#include <signal.h>
#include <unistd.h>

#include <iostream>
#include <new>

#include "cli.h"
#include "console.h"
#include "dialogue.h"
#include "standard_streams.h"
#include "termination.h"
#include "words.h"

int main(int argc, char** argv) {
  using namespace quarvel;
  if (!open_missing_standard_descriptors()) return 1;
  termination::install();
  // Past a file-size limit a write should fail and be reported, leaving no partial output, rather
  // than end the program.
  ::signal(SIGXFSZ, SIG_IGN);
  ignore_broken_pipes();
  descriptor_stream out(STDOUT_FILENO);
  descriptor_stream err(STDERR_FILENO);
  int status = 0;
  try {
    if (argc > 1) {
      status = run_command_line(argc, argv, out, err);
    } else {
      std::cin.tie(&out);  // a prompt is on the screen before its answer is read
      console con(std::cin, out, ::isatty(STDIN_FILENO) ? STDIN_FILENO : -1);
      status = run_dialogue(con, out);
    }
  } catch (const std::bad_alloc&) {  // the steps say which large blocks they can't get themselves
    err << words::program_out_of_memory;
    status = 1;
  }
  return finish_standard_streams(status, out, err);
}
