#include "quarvel/bitmap.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

#include "huge_pages.h"

namespace quarvel {

namespace {

// A raster of 1 MiB or more is taken in huge pages where the system offers them, as filling it a
// fault for every 4 KiB otherwise costs more than the filling; one of 1 to 2 MiB takes a whole huge
// page, for the speed of its first fill.
constexpr std::size_t smallest_raster_in_huge_pages = under_address_sanitizer ? SIZE_MAX : std::size_t{1} << 20;

// `bytes` (at least 1) of a raster; throws std::bad_alloc when they can't be had.
std::uint8_t* take_raster(std::size_t bytes) {
  if (bytes < smallest_raster_in_huge_pages) return static_cast<std::uint8_t*>(::operator new(bytes));
  void* const pages = map_huge_pages(bytes);
  if (pages == nullptr) throw std::bad_alloc();
  return static_cast<std::uint8_t*>(pages);
}

void give_back_raster(std::uint8_t* raster, std::size_t bytes) noexcept {
  if (bytes < smallest_raster_in_huge_pages) ::operator delete(raster);
  else unmap_huge_pages(raster, bytes);
}

}  // namespace

bitmap::raster_bytes::raster_bytes(const raster_bytes& other) {
  if (other.size_ == 0) return;
  bytes_ = take_raster(other.size_);
  size_ = taken_ = other.size_;
  std::memcpy(bytes_, other.bytes_, size_);
}

bitmap::raster_bytes::raster_bytes(raster_bytes&& other) noexcept
    : bytes_(std::exchange(other.bytes_, nullptr)), size_(std::exchange(other.size_, 0)),
      taken_(std::exchange(other.taken_, 0)) {}

bitmap::raster_bytes& bitmap::raster_bytes::operator=(const raster_bytes& other) {
  if (this != &other) *this = raster_bytes(other);
  return *this;
}

bitmap::raster_bytes& bitmap::raster_bytes::operator=(raster_bytes&& other) noexcept {
  if (this != &other) {
    release();
    bytes_ = std::exchange(other.bytes_, nullptr);
    size_ = std::exchange(other.size_, 0);
    taken_ = std::exchange(other.taken_, 0);
  }
  return *this;
}

bitmap::raster_bytes::~raster_bytes() { release(); }

void bitmap::raster_bytes::assign(std::size_t size, std::uint8_t fill) {
  raster_bytes filled;
  if (size > 0) {
    filled.bytes_ = take_raster(size);
    filled.size_ = filled.taken_ = size;
    std::memset(filled.bytes_, fill, size);
  }
  *this = std::move(filled);
}

void bitmap::raster_bytes::release() noexcept {
  if (taken_ > 0) give_back_raster(bytes_, taken_);
  bytes_ = nullptr;
  size_ = taken_ = 0;
}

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
  data_.release();
  width_ = 0;
  height_ = 0;
}

}  // namespace quarvel
