// The threads of a batch or a team. Each runs on a small stack of its own, all in one mapping that is
// unmapped as soon as they are joined: the system's thread library keeps the stacks of ended threads
// for reuse, which under a limit on address space (ulimit -v) would leave less room for the work that
// comes after, and it maps and unmaps each on its own, which costs every processor that ran one a
// flush of its address translations each time.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

namespace quarvel {

class worker_threads {
 public:
  // Starts `count` threads, each running `work`; fewer when the system can't start more.
  worker_threads(std::size_t count, std::function<void()> work);
  // Joins them and releases their stacks.
  ~worker_threads();
  worker_threads(const worker_threads&) = delete;
  worker_threads& operator=(const worker_threads&) = delete;

  // The threads started.
  std::size_t size() const;

 private:
  struct thread;
  std::function<void()> work_;  // held here for as long as the threads run it
  std::vector<thread> threads_;
  void* stacks_ = nullptr;
  std::size_t stacks_bytes_ = 0;
};

// Under a limit on address space, makes the allocator keep to it as a run of one reduction does:
// every thread allocates from one heap (it would otherwise reserve a large region of address space
// for each thread's heap of its own), and large blocks are always mapped on their own, so that what
// one reduction frees is whole again for the next (the allocator otherwise starts taking them from
// the heap once one has been freed). Without a limit nothing changes.
void fit_the_heap_to_a_memory_limit();

}  // namespace quarvel
