#include "temporaries.h"

#include <fcntl.h>
#include <unistd.h>

#include <utility>
#include <vector>

namespace quarvel {
namespace {

// Both are never destroyed, so that a signal that comes while the program exits still finds them.
std::mutex& naming_mutex() {
  static auto* const mutex = new std::mutex;
  return *mutex;
}

// Guarded by naming_mutex.
std::vector<std::pair<int, std::string>>& recorded() {
  static auto* const temporaries = new std::vector<std::pair<int, std::string>>;
  return *temporaries;
}

}  // namespace

std::unique_lock<std::mutex> named_temporaries::hold() {
  return std::unique_lock<std::mutex>(naming_mutex());
}

void named_temporaries::add(int directory_fd, const std::string& name) {
  recorded().emplace_back(directory_fd, name);
}

void named_temporaries::remove(int directory_fd, const std::string& name) {
  auto& all = recorded();
  for (auto at = all.begin(); at != all.end(); ++at) {
    if (at->first == directory_fd && at->second == name) {
      all.erase(at);
      return;
    }
  }
}

void named_temporaries::unlink_all() {
  for (const auto& [directory_fd, name] : recorded()) ::unlinkat(directory_fd, name.c_str(), 0);
}

}  // namespace quarvel
