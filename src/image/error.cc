#include "quarvel/error.h"

#include "resources.h"

namespace quarvel {

bool error::ran_short() const {
  switch (code_) {
    case errc::source_no_memory:
    case errc::target_no_memory:
    case errc::output_no_memory:
      return true;
    case errc::source_unopenable:
    case errc::output_unopenable:
      return want_of_resources(system_);
    default:
      return false;
  }
}

}  // namespace quarvel
