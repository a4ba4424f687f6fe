#include "source_bytes.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <vector>

#include "huge_pages.h"
#include "team.h"

namespace quarvel {
namespace {

const auto page_size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));

std::size_t whole_pages(std::size_t bytes) { return (bytes + page_size - 1) / page_size * page_size; }

// Regular files read by a team rather than mapped: from the size worth starting threads for (below
// it a mapping costs less than the threads) up to this bound, past which a file is not copied.
// Faulting in a file mapping's pages from many threads at once crawls on the kernel's locks, one
// thread takes a fault for every 64 KiB, and unmapping costs work for every 4 KiB; huge pages of
// our own, each filled by one thread, cost little of any of that.
constexpr std::size_t largest_file_read_together = std::size_t{64} << 20;

// Under the address sanitizer files are mapped, so that a reader that runs past a file's end faults
// rather than reads the zeros after it in the file's last huge page.
bool reads_together(std::size_t size) {
  return !under_address_sanitizer && size >= static_cast<std::size_t>(bytes_worth_starting_threads) &&
         size <= largest_file_read_together;
}

// The file mappings in use, where the SIGBUS handler looks a faulting address up. A handler may
// interrupt anything, so nothing here takes a lock: a slot's state is one word, its phase in the low
// bits and the count of its uses above them, so that a reader who finds the same word before and
// after reading a slot's range has read one mapping's whole range.
struct watched_mapping {
  std::atomic<std::uint64_t> state{0};
  std::atomic<std::uintptr_t> begin{0};
  std::atomic<std::uintptr_t> end{0};
  std::atomic<bool> cut_short{false};
};
static_assert(std::atomic<std::uint64_t>::is_always_lock_free && std::atomic<std::uintptr_t>::is_always_lock_free);

enum : std::uint64_t { vacant = 0, taken = 1, watching = 2, phase = 3, one_use = 4 };

// Far more than the reductions that run at once; past them a file is read rather than mapped.
std::array<watched_mapping, 256> watched_mappings;

int take_slot() {
  for (std::size_t i = 0; i < watched_mappings.size(); ++i) {
    std::uint64_t state = watched_mappings[i].state.load();
    if ((state & phase) == vacant && watched_mappings[i].state.compare_exchange_strong(state, state + taken)) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

void watch(int slot, const void* pages, std::size_t length) {
  watched_mapping& mapping = watched_mappings[static_cast<std::size_t>(slot)];
  mapping.begin.store(reinterpret_cast<std::uintptr_t>(pages));
  mapping.end.store(reinterpret_cast<std::uintptr_t>(pages) + length);
  mapping.cut_short.store(false);
  mapping.state.fetch_add(watching - taken);
}

void vacate(int slot) {
  std::atomic<std::uint64_t>& state = watched_mappings[static_cast<std::size_t>(slot)].state;
  state.store((state.load() & ~std::uint64_t{phase}) + one_use);
}

// When `at` lies in a watched mapping, its pages from there to its end become zeros.
bool put_zeros_at(std::uintptr_t at) {
  for (watched_mapping& mapping : watched_mappings) {
    const std::uint64_t state = mapping.state.load();
    if ((state & phase) != watching) continue;
    const std::uintptr_t begin = mapping.begin.load();
    const std::uintptr_t end = mapping.end.load();
    if (mapping.state.load() != state || at < begin || at >= end) continue;
    const std::uintptr_t from = at / page_size * page_size;
    void* const zeros = ::mmap(reinterpret_cast<void*>(from), end - from, PROT_READ,
                               MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    if (zeros == MAP_FAILED) return false;
    mapping.cut_short.store(true);
    return true;
  }
  return false;
}

struct sigaction handled_before {};

// SIGBUS as it was handled before: by the handler that was there, or by the default action,
// restored so that the fault, met again once this handler returns, ends the program as it would have.
void pass_on(int signal_number, siginfo_t* info, void* context, bool sent) {
  if ((handled_before.sa_flags & SA_SIGINFO) != 0) {
    handled_before.sa_sigaction(signal_number, info, context);
  } else if (handled_before.sa_handler != SIG_DFL && handled_before.sa_handler != SIG_IGN) {
    handled_before.sa_handler(signal_number);
  } else if (handled_before.sa_handler == SIG_DFL || !sent) {  // ignored, only a sent one is; a fault kills
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    ::sigaction(signal_number, &default_action, nullptr);
    if (sent) ::raise(signal_number);  // arrives once this handler returns
  }
}

extern "C" void on_bus_error(int signal_number, siginfo_t* info, void* context) {
  const errno_kept kept;
  const bool sent = info->si_code <= 0;  // by kill or raise, not by a fault: si_addr means nothing
  if (sent || !put_zeros_at(reinterpret_cast<std::uintptr_t>(info->si_addr))) {
    pass_on(signal_number, info, context, sent);
  }
}

void install_handler() {
  static std::once_flag once;
  std::call_once(once, [] {
    ::sigaction(SIGBUS, nullptr, &handled_before);
    struct sigaction handler {};
    handler.sa_sigaction = on_bus_error;
    handler.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&handler.sa_mask);
    ::sigaction(SIGBUS, &handler, nullptr);
  });
}

}  // namespace

source_bytes::~source_bytes() { release(); }

bool source_bytes::cut_short() const {
  if (ended_early_) return true;
  return watched_ >= 0 && watched_mappings[static_cast<std::size_t>(watched_)].cut_short.load();
}

// Maps the regular file open on `fd`, of `size` bytes (at least 1), where the handler watches it.
bool source_bytes::map(int fd, std::size_t size) {
  const int slot = take_slot();
  if (slot < 0) return false;
  install_handler();
  const std::size_t length = whole_pages(size);
  void* const pages = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, 0);
  if (pages == MAP_FAILED) {
    vacate(slot);
    return false;
  }
  watch(slot, pages, length);
  pages_ = pages;
  length_ = length;
  size_ = size;
  watched_ = slot;
  return true;
}

// Room for `length` bytes of memory of its own (whole pages), what the pages hold kept: grown in
// place or moved whole, never copied.
bool source_bytes::reserve(std::size_t length) {
  void* const pages = pages_ == nullptr
                          ? ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                          : ::mremap(pages_, length_, length, MREMAP_MAYMOVE);
  if (pages == MAP_FAILED) return false;
  pages_ = pages;
  length_ = length;
  return true;
}

// Reads the `size` bytes of regular file `fd` on the threads of `readers`, a huge page a task, up to
// the size or an end that comes first, as read_from does. False, with nothing read, when the memory
// can't be had.
bool source_bytes::read_together(int fd, std::size_t size, team& readers, read_outcome::status& read, int& error) {
  pages_ = map_huge_pages(size);
  if (pages_ == nullptr) return false;
  length_ = whole_huge_pages(size);
  const std::size_t pieces = length_ / huge_page_bytes;
  const auto piece_bytes = [&](std::size_t i) { return std::min(size - i * huge_page_bytes, huge_page_bytes); };
  std::vector<std::size_t> got(pieces, 0);
  std::vector<int> failures(pieces, 0);
  readers.run(pieces, [&](std::size_t i) {
    while (got[i] < piece_bytes(i)) {
      const std::size_t at = i * huge_page_bytes + got[i];
      const ssize_t n = ::pread(fd, static_cast<std::uint8_t*>(pages_) + at, piece_bytes(i) - got[i], static_cast<off_t>(at));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) failures[i] = errno;
      if (n <= 0) return;
      got[i] += static_cast<std::size_t>(n);
    }
  });
  read = read_outcome::status::ok;
  for (std::size_t i = 0; i < pieces; ++i) {
    if (failures[i] != 0) {
      read = read_outcome::status::read_error;
      error = failures[i];
      return true;
    }
    size_ += got[i];
    if (got[i] < piece_bytes(i)) break;  // the file ended there
  }
  ended_early_ = size_ < size;
  return true;
}

// Reads `fd` into the pages from what they hold on: to its end, the pages growing as it goes, or
// when its `size` is known (a regular file's) into pages taken at once, up to that size or an end
// that comes first (a file that shrank while it was read was cut short). With `begins_well`, a
// stream stops once its first bytes are in and begin no file worth reading.
read_outcome::status source_bytes::read_from(int fd, std::optional<std::size_t> size, int& error,
                                             const first_bytes_check& begins_well) {
  if (size && !reserve(whole_pages(*size))) return error = ENOMEM, read_outcome::status::no_memory;
  bool judged = !begins_well;
  while (!size || size_ < *size) {
    if (!judged && size_ >= judged_first_bytes) {
      judged = true;
      if (!begins_well(bytes())) break;
    }
    if (size_ == length_ && !reserve(std::max<std::size_t>(64 * 1024, 2 * length_))) {
      return error = ENOMEM, read_outcome::status::no_memory;
    }
    const ssize_t got = ::read(fd, static_cast<std::uint8_t*>(pages_) + size_, size.value_or(length_) - size_);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return error = errno, read_outcome::status::read_error;
    if (got == 0) break;
    size_ += static_cast<std::size_t>(got);
  }
  ended_early_ = size && size_ < *size;
  return read_outcome::status::ok;
}

void source_bytes::release(team& helpers) {
  // A team that never started has walked no pages, and starts no threads for it.
  if (watched_ >= 0 && helpers.started() && length_ >= static_cast<std::size_t>(bytes_worth_starting_threads)) {
    helpers.run((length_ + huge_page_bytes - 1) / huge_page_bytes, [&](std::size_t i) {
      const std::size_t at = i * huge_page_bytes;
      ::madvise(static_cast<std::uint8_t*>(pages_) + at, std::min(huge_page_bytes, length_ - at), MADV_DONTNEED);
    });
  }
  release();
}

void source_bytes::release() {
  // The slot first, so that the handler never puts zeros where other pages may come to lie.
  if (watched_ >= 0) vacate(watched_);
  if (pages_ != nullptr) ::munmap(pages_, length_);
  pages_ = nullptr;
  ended_early_ = false;
  length_ = size_ = 0;
  watched_ = -1;
}

read_outcome read_regular_file(const std::string& path, source_bytes& bytes, team* readers) {
  const owned_fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return {read_outcome::status::cannot_open, errno, {}};
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return {read_outcome::status::cannot_open, errno, {}};
  const file_id id = id_of(info);
  if (!S_ISREG(info.st_mode)) return {read_outcome::status::not_regular, S_ISDIR(info.st_mode) ? EISDIR : 0, id};
  bytes.release();
  const auto size = static_cast<std::size_t>(info.st_size);
  int error = 0;
  if (readers != nullptr && readers->size() > 1 && reads_together(size)) {
    read_outcome::status read{};
    if (bytes.read_together(fd.get(), size, *readers, read, error)) return {read, error, id};
  }
  // An empty file has no pages to map. One that can't be mapped (a file system without it, or too
  // many mappings) is read.
  if (size == 0 || bytes.map(fd.get(), size)) return {read_outcome::status::ok, 0, id};
  const read_outcome::status read = bytes.read_from(fd.get(), size, error);
  return {read, error, id};
}

read_outcome read_descriptor(int fd, source_bytes& bytes, const first_bytes_check& begins_well) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return {read_outcome::status::cannot_open, errno, {}};
  const file_id id = id_of(info);
  if (S_ISDIR(info.st_mode)) return {read_outcome::status::not_regular, EISDIR, id};
  bytes.release();
  int error = 0;
  const read_outcome::status read = bytes.read_from(fd, std::nullopt, error, begins_well);
  return {read, error, id};
}

}  // namespace quarvel
