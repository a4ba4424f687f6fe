// The processors a process may run on.
#pragma once

namespace quarvel {

// The processors this process may run on now: its affinity mask (which a container's CPU set or
// taskset narrows), at least 1; all the system has online where the mask can't be read.
unsigned usable_processors();

// `wanted` threads (0 taken as 1), no more than usable_processors(): more would only take turns.
unsigned threads_to_use(unsigned wanted);

}  // namespace quarvel
