// A source's bytes: a regular file large enough to share out over threads, up to a bound, is read by
// them at once into huge pages of memory of its own; any other regular file is mapped, without a
// copy; anything else, and a file that can't be mapped, is read into whole pages of its own.
// A regular file that ends before the size it had when it was opened was cut short.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "files.h"


namespace quarvel {

class team;

// Whether a file's first bytes begin one worth reading on.
using first_bytes_check = std::function<bool(std::span<const std::uint8_t> first)>;
inline constexpr std::size_t judged_first_bytes = 8;

struct read_outcome {
  enum class status { ok, cannot_open, not_regular, no_memory, read_error };
  status what = status::ok;
  int error = 0;  // the errno value behind cannot_open, no_memory and read_error
  file_id id;     // the file read, once it is open
};

// A source's bytes, held until it is destroyed or let go. A mapped file that is cut short (or loses
// pages to a disk that fails) while it is held raises SIGBUS where its lost pages are touched; a
// handler, installed with the first mapping, then puts zeros in their place and notes it, so that the
// readers finish on zeros and cut_short() tells the caller not to trust what they made. A SIGBUS
// anywhere else goes to whatever handled it before, or ends the program as it would have.
class source_bytes {
 public:
  source_bytes() = default;
  ~source_bytes();
  source_bytes(const source_bytes&) = delete;
  source_bytes& operator=(const source_bytes&) = delete;

  std::span<const std::uint8_t> bytes() const { return {static_cast<const std::uint8_t*>(pages_), size_}; }
  // Whether the file was cut short while it was read: a mapped file lost pages (from some point on its
  // bytes are zeros), or a file read ended before its size.
  bool cut_short() const;
  // Lets go of the bytes now, a large mapping's pages first dropped by the threads of `helpers`, a
  // piece each: tearing down a mapping is work for each of its pages, where the file system keeps
  // them 4 KiB at a time, and only that part runs in parallel (bench/NOTES.md).
  void release(team& helpers);

 private:
  friend read_outcome read_regular_file(const std::string& path, source_bytes& bytes, team* readers);
  friend read_outcome read_descriptor(int fd, source_bytes& bytes, const first_bytes_check& begins_well);

  [[nodiscard]] bool map(int fd, std::size_t size);
  [[nodiscard]] bool reserve(std::size_t length);
  [[nodiscard]] bool read_together(int fd, std::size_t size, team& readers, read_outcome::status& read, int& error);
  read_outcome::status read_from(int fd, std::optional<std::size_t> size, int& error,
                                 const first_bytes_check& begins_well = {});
  void release();

  void* pages_ = nullptr;
  std::size_t length_ = 0;  // the pages' bytes, a whole number of pages (of huge pages, read together)
  std::size_t size_ = 0;    // the source's bytes in them
  int watched_ = -1;        // a mapped file's place among those the SIGBUS handler knows
  bool ended_early_ = false;  // a regular file read ended before its size
};

// Takes the whole regular file at `path`, on the threads of `readers` when given. Opening never
// blocks (a FIFO is refused like any other file that is not regular, before a byte is read).
[[nodiscard]] read_outcome read_regular_file(const std::string& path, source_bytes& bytes, team* readers = nullptr);

// Reads descriptor `fd` to its end, whatever it is (standard input: a pipe, a terminal or a file).
// With `begins_well`, the reading stops once the first judged_first_bytes (or all, where there are
// fewer) are in and it says they begin no file worth reading: what is in is kept, for the caller to
// refuse as it refuses such bytes, rather than all of an endless stream taken first.
[[nodiscard]] read_outcome read_descriptor(int fd, source_bytes& bytes, const first_bytes_check& begins_well = {});

}  // namespace quarvel
