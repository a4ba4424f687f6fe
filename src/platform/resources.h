// The machine's limits as a failed system call reports them.
#pragma once

#include <cerrno>

namespace quarvel {

// Whether a system call failed for want of descriptors or memory: the machine's limits, which the
// same call may meet once fewer reductions run at once.
inline bool want_of_resources(int error_number) {
  return error_number == EMFILE || error_number == ENFILE || error_number == ENOMEM;
}

}  // namespace quarvel
