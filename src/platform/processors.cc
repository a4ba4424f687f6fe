#include "processors.h"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <thread>

namespace quarvel {

unsigned usable_processors() {
  // A mask of the default size first, then larger ones where the system has more processors.
  for (int count = CPU_SETSIZE; count <= (1 << 16); count *= 2) {
    cpu_set_t* const mask = CPU_ALLOC(static_cast<std::size_t>(count));
    if (mask == nullptr) break;
    const std::size_t bytes = CPU_ALLOC_SIZE(static_cast<std::size_t>(count));
    const int got = ::sched_getaffinity(0, bytes, mask);
    const int usable = got == 0 ? CPU_COUNT_S(bytes, mask) : 0;
    CPU_FREE(mask);
    if (got == 0) return static_cast<unsigned>(std::max(usable, 1));
    if (errno != EINVAL) break;
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

unsigned threads_to_use(unsigned wanted) { return std::clamp(wanted, 1u, usable_processors()); }

}  // namespace quarvel
