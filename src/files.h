// Whole-file reads and all-or-nothing writes, the only file access the system needs.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

enum class read_status { ok, cannot_open, no_memory, read_error };

// Reads the whole regular file at `path` into `bytes`. Opening never blocks (a FIFO is refused like
// any other file that is not regular, before a byte is read). After read_error errno says why.
[[nodiscard]] read_status read_regular_file(const std::string& path, std::vector<std::uint8_t>& bytes);

// A file created beside its destination and renamed onto it only when complete; removed unless
// committed, so the destination never holds a partial file and keeps its old contents on failure.
// After a failed call errno says why.
class file_beside {
 public:
  explicit file_beside(const std::string& destination);
  ~file_beside();
  file_beside(const file_beside&) = delete;
  file_beside& operator=(const file_beside&) = delete;

  bool is_open() const { return fd_ >= 0; }
  [[nodiscard]] bool write(std::span<const std::uint8_t> bytes);
  // Closes the file and renames it onto the destination.
  [[nodiscard]] bool commit();

 private:
  std::string destination_;
  std::string path_;
  int fd_ = -1;
  bool created_ = false;
  bool committed_ = false;
};
