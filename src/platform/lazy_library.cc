#include "lazy_library.h"

#include <dlfcn.h>

namespace quarvel {

namespace {

std::string loader_reason(const char* otherwise) {
  const char* reason = dlerror();
  return reason != nullptr ? reason : otherwise;
}

}  // namespace

// RTLD_LOCAL: its symbols serve only the calls bound here. A library the program already holds
// (a test or fuzz target that links libtiff) is the same one, found by its soname.
shared_library::shared_library(const char* soname) : handle_(dlopen(soname, RTLD_NOW | RTLD_LOCAL)) {
  if (handle_ == nullptr) failure_ = loader_reason(soname);
}

void* shared_library::find(const char* name) {
  if (handle_ == nullptr) return nullptr;
  dlerror();  // so that the reason, if any, is this call's
  void* const symbol = dlsym(handle_, name);
  if (symbol == nullptr && failure_.empty()) failure_ = loader_reason(name);
  return symbol;
}

}  // namespace quarvel
