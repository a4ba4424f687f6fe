// Whole-file reads and all-or-nothing writes, the only file access the system needs.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <utility>
#include <vector>

enum class read_status { ok, cannot_open, no_memory, read_error };

// Bytes that are read over at once, so not first set to zero.
template <typename T>
struct uninitialized_allocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = uninitialized_allocator<U>;
  };
  template <typename U>
  void construct(U* at) noexcept {
    ::new (static_cast<void*>(at)) U;
  }
  template <typename U, typename... Args>
  void construct(U* at, Args&&... args) {
    ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
  }
};
using file_bytes = std::vector<std::uint8_t, uninitialized_allocator<std::uint8_t>>;

// Reads the whole regular file at `path` into `bytes`. Opening never blocks (a FIFO is refused like
// any other file that is not regular, before a byte is read). After read_error errno says why.
[[nodiscard]] read_status read_regular_file(const std::string& path, file_bytes& bytes);

// The new contents of a file, written so that the file changes only when they are complete. A
// regular file (or one to be created) is written as an unnamed file in the same directory, which
// vanishes if the program ends before it is done, and only then put in its place; it keeps the old
// file's permissions, and a symbolic link keeps pointing at it. Anything else at the path, a device
// or a FIFO, is written to directly, as it can't be replaced. After a failed call errno says why.
class file_replacement {
 public:
  explicit file_replacement(const std::string& destination);
  ~file_replacement();
  file_replacement(const file_replacement&) = delete;
  file_replacement& operator=(const file_replacement&) = delete;

  bool is_open() const { return fd_ >= 0; }
  [[nodiscard]] bool write(std::span<const std::uint8_t> bytes);
  // Closes the file and puts it in its place.
  [[nodiscard]] bool commit();

 private:
  std::string destination_;  // the file itself, links followed
  std::string named_temp_;   // a temporary name, where the directory can't hold an unnamed file
  int fd_ = -1;
  bool direct_ = false;      // written in place: a device or a FIFO
};
