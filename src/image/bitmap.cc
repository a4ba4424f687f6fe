#include "quarvel/bitmap.h"

#include <cstdint>
#include <limits>
#include <new>

#include "huge_pages.h"

namespace quarvel {

namespace detail {

// A raster of 1 to 2 MiB takes a whole huge page, for the speed of its first fill.
constexpr std::size_t smallest_raster_in_huge_pages = under_address_sanitizer ? SIZE_MAX : std::size_t{1} << 20;

std::uint8_t* allocate_raster(std::size_t bytes) {
  if (bytes < smallest_raster_in_huge_pages) return static_cast<std::uint8_t*>(::operator new(bytes));
  void* const pages = map_huge_pages(bytes);
  if (pages == nullptr) throw std::bad_alloc();
  return static_cast<std::uint8_t*>(pages);
}

void free_raster(std::uint8_t* raster, std::size_t bytes) noexcept {
  if (bytes < smallest_raster_in_huge_pages) ::operator delete(raster);
  else unmap_huge_pages(raster, bytes);
}

}  // namespace detail

bool bitmap::init(int w, int h, std::uint8_t fill) {
  kill();
  // A count beyond the address space (on a 32-bit build) can't be obtained either.
  if (w < 0 || h < 0 ||
      static_cast<std::uint64_t>(std::int64_t{w} * h) > std::numeric_limits<std::size_t>::max()) {
    return false;
  }
  try {
    const auto size = static_cast<std::size_t>(std::int64_t{w} * h);
    data_.assign(size, fill);
  } catch (const std::bad_alloc&) {
    return false;
  }
  width_ = w;
  height_ = h;
  return true;
}

void bitmap::kill() {
  data_.clear();
  data_.shrink_to_fit();
  width_ = 0;
  height_ = 0;
}

}  // namespace quarvel
