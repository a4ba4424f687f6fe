#include "worker_threads.h"

#include <malloc.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <utility>

namespace quarvel {

namespace {

// Far more than the reductions' calls need, with room for the sanitizers' larger frames.
constexpr std::size_t stack_size = 1 << 20;

extern "C" void* run_work(void* work) {
  (*static_cast<std::function<void()>*>(work))();
  return nullptr;
}

}  // namespace

struct worker_threads::thread {
  pthread_t handle;
};

worker_threads::worker_threads(std::size_t count, std::function<void()> work) : work_(std::move(work)) {
  // Under a limit on address space that can't take every stack, fewer threads start.
  void* stacks = MAP_FAILED;
  for (; count > 0; --count) {
    stacks = ::mmap(nullptr, count * stack_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stacks != MAP_FAILED) break;
  }
  if (stacks == MAP_FAILED) return;
  stacks_ = stacks;
  stacks_bytes_ = count * stack_size;
#ifdef MADV_NOHUGEPAGE
  ::madvise(stacks, stacks_bytes_, MADV_NOHUGEPAGE);  // a few pages of each are touched, not 2 MiB
#endif
  // The lowest page of each stays inaccessible, so that an overflow faults rather than writes into
  // the stack below.
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const auto stack_of = [&](std::size_t i) { return static_cast<std::uint8_t*>(stacks) + i * stack_size; };
  std::size_t guarded = 0;
  while (guarded < count && ::mprotect(stack_of(guarded), page, PROT_NONE) == 0) ++guarded;
  threads_.reserve(guarded);
  for (std::size_t i = 0; i < guarded; ++i) {
    pthread_attr_t attributes;
    pthread_t handle;
    if (::pthread_attr_init(&attributes) != 0) return;
    const bool started = ::pthread_attr_setstack(&attributes, stack_of(i), stack_size) == 0 &&
                         ::pthread_create(&handle, &attributes, run_work, &work_) == 0;
    ::pthread_attr_destroy(&attributes);
    if (!started) return;
    threads_.push_back({handle});
  }
}

std::size_t worker_threads::size() const { return threads_.size(); }

worker_threads::~worker_threads() {
  for (const thread& t : threads_) ::pthread_join(t.handle, nullptr);
  if (stacks_ != nullptr) ::munmap(stacks_, stacks_bytes_);
}

void fit_the_heap_to_a_memory_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    ::mallopt(M_ARENA_MAX, 1);
    ::mallopt(M_MMAP_THRESHOLD, 128 * 1024);  // the allocator's own starting point, kept
  }
}

}  // namespace quarvel
