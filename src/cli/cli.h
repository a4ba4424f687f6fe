// The command-line front end: the same reductions as the dialogue, asked for by arguments, for
// scripts and batches.
#pragma once

#include <ostream>

namespace quarvel {

// Reads and checks the arguments, runs every reduction they ask for, with progress on `out` and
// errors on `err`, and returns the exit status: 0 when every output was written, 1 when a reduction
// failed, 2 for a usage error, after one line saying what is wrong and a hint to --help, with no
// file touched.
int run_command_line(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace quarvel
