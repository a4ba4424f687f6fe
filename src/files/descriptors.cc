/*
 * Records which descriptors are open at one moment in a list that later lookups search, so the
 * recording must run before the program opens descriptors of its own; write_all uses none of that
 * state.
 */
#include "descriptors.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <string_view>
#include <vector>

namespace quarvel {
namespace {

std::vector<int>& started_with() {
  static std::vector<int> open;
  return open;
}

}  // namespace

void note_inherited_descriptors() {
  std::vector<int>& open = started_with();
  DIR* const listing = ::opendir("/proc/self/fd");
  if (listing == nullptr) {  // without /proc only the standard three count
    for (int fd = 0; fd <= 2; ++fd) {
      if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) open.push_back(fd);
    }
    return;
  }
  while (const dirent* entry = ::readdir(listing)) {
    int fd = -1;
    const std::string_view name(entry->d_name);
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), fd);
    // The whole name must be a number, which drops "." and "..", and the listing's own descriptor
    // is left out because it is closed below.
    if (error == std::errc() && end == name.data() + name.size() && fd != ::dirfd(listing)) {
      open.push_back(fd);
    }
  }
  ::closedir(listing);
}

bool inherited_descriptor(int fd) {
  const std::vector<int>& open = started_with();
  return std::find(open.begin(), open.end(), fd) != open.end();
}

bool write_all(int fd, const void* data, std::size_t size) {
  const auto* at = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t put = ::write(fd, at, size);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return false;
    // After a write of 3 bytes out of 10, the next call gets the remaining 7.
    at += put;
    size -= static_cast<std::size_t>(put);
  }
  return true;
}

}  // namespace quarvel
