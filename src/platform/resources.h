// What a failed system call reports: the machine's limits, and its reason in words.
#pragma once

#include <cerrno>
#include <string>
#include <system_error>

namespace quarvel {

// Whether a system call failed for want of descriptors or memory: the machine's limits, which the
// same call may meet once fewer reductions run at once.
inline bool want_of_resources(int error_number) {
  return error_number == EMFILE || error_number == ENFILE || error_number == ENOMEM;
}

// The reason behind an errno value, as the system says it; safe on any thread, unlike strerror.
inline std::string system_reason(int error_number) {
  return std::error_code(error_number, std::generic_category()).message();
}

}  // namespace quarvel
