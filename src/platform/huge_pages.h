// Memory of its own, in whole huge pages and aligned to one, so that the kernel can back it with
// them where it offers them (small pages serve where it doesn't): the first touch of a fresh raster
// or file then costs a fault for every 2 MiB rather than every 4 KiB, and giving it back costs as
// little.
#pragma once

#include <cstddef>

// Whether the address sanitizer watches the program: it checks the ordinary heap only, so memory it
// should check is not taken here then.
#if defined(__SANITIZE_ADDRESS__)
#define QUARVEL_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUARVEL_ADDRESS_SANITIZER 1
#endif
#endif

namespace quarvel {

#ifdef QUARVEL_ADDRESS_SANITIZER
inline constexpr bool under_address_sanitizer = true;
#else
inline constexpr bool under_address_sanitizer = false;
#endif

inline constexpr std::size_t huge_page_bytes = std::size_t{2} << 20;

// `bytes` rounded up to whole huge pages.
inline std::size_t whole_huge_pages(std::size_t bytes) {
  return (bytes + huge_page_bytes - 1) / huge_page_bytes * huge_page_bytes;
}

// Readable and writable memory for `bytes` (at least 1), zeros until written; nullptr when it can't
// be obtained (or `bytes` is beyond any). map_huge_pages and unmap_huge_pages take the same count.
void* map_huge_pages(std::size_t bytes);
void unmap_huge_pages(void* pages, std::size_t bytes);

}  // namespace quarvel
