#include "descriptors.h"

#include <dirent.h>
#include <fcntl.h>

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

}  // namespace quarvel
