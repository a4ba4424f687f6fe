// The interactive front end: the questions that gather one reduction, then the run itself.
#pragma once

#include <ostream>

#include "console.h"

// Holds the dialogue on `con`, runs the reduction it asked for with every line on `out`, and ends
// with the farewell. Returns the exit status: 0 when the output was written, 1 when an answer was
// missing or malformed or the reduction failed.
namespace quarvel {

int run_dialogue(console& con, std::ostream& out);

}  // namespace quarvel
