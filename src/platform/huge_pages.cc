#include "huge_pages.h"

#include <sys/mman.h>

#include <cstdint>
#include <limits>

namespace quarvel {

void* map_huge_pages(std::size_t bytes) {
  // Taken a huge page longer than needed, so that an aligned stretch lies within; the ends around
  // it are given back.
  if (bytes > std::numeric_limits<std::size_t>::max() / 2) return nullptr;
  const std::size_t length = whole_huge_pages(bytes);
  void* const taken = ::mmap(nullptr, length + huge_page_bytes, PROT_READ | PROT_WRITE,
                             MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (taken == MAP_FAILED) return nullptr;
  const auto begin = reinterpret_cast<std::uintptr_t>(taken);
  const std::uintptr_t aligned = (begin + huge_page_bytes - 1) / huge_page_bytes * huge_page_bytes;
  const std::uintptr_t end = begin + length + huge_page_bytes;
  if (aligned > begin) ::munmap(taken, aligned - begin);
  if (end > aligned + length) ::munmap(reinterpret_cast<void*>(aligned + length), end - (aligned + length));
  void* const pages = reinterpret_cast<void*>(aligned);
#ifdef MADV_HUGEPAGE
  ::madvise(pages, length, MADV_HUGEPAGE);  // asked for where they are given only when asked
#endif
  return pages;
}

void unmap_huge_pages(void* pages, std::size_t bytes) { ::munmap(pages, whole_huge_pages(bytes)); }

}  // namespace quarvel
