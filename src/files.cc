#include "files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <new>

namespace {

// Keeps errno across clean-up calls, so the caller still sees why the call that failed did.
class errno_kept {
 public:
  errno_kept() : saved_(errno) {}
  ~errno_kept() { errno = saved_; }
  errno_kept(const errno_kept&) = delete;
  errno_kept& operator=(const errno_kept&) = delete;

 private:
  int saved_;
};

// The path with symbolic links followed, for a path that exists.
std::string resolved(const std::string& path) {
  const std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  return real ? std::string(real.get()) : path;
}

std::string directory_of(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
}

// A name beside the destination that no other run uses; short, so that a destination name near the
// length limit still leaves room for it.
std::string temporary_name(const std::string& directory) {
  static std::atomic<unsigned> serial{0};
  const std::string dir = directory.back() == '/' ? directory : directory + "/";
  return dir + ".quarvel-" + std::to_string(::getpid()) + "-" + std::to_string(serial++) + ".tmp";
}

}  // namespace

read_status read_regular_file(const std::string& path, file_bytes& bytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return read_status::cannot_open;
  struct stat info {};
  read_status status = read_status::ok;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    status = read_status::cannot_open;
  } else {
    try {
      bytes.resize(static_cast<std::size_t>(info.st_size));
    } catch (const std::bad_alloc&) {
      status = read_status::no_memory;
    }
  }
  std::size_t filled = 0;
  while (status == read_status::ok && filled < bytes.size()) {
    const ssize_t got = ::read(fd, bytes.data() + filled, bytes.size() - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) status = read_status::read_error;
    if (got <= 0) break;
    filled += static_cast<std::size_t>(got);
  }
  bytes.resize(filled);  // a file that shrank while it was read is judged by what it held
  const errno_kept kept;
  ::close(fd);
  return status;
}

file_replacement::file_replacement(const std::string& destination) : destination_(destination) {
  struct stat existing {};
  const bool exists = ::stat(destination.c_str(), &existing) == 0;
  if (exists && !S_ISREG(existing.st_mode)) {
    direct_ = true;
    fd_ = ::open(destination.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY);
    return;
  }
  if (exists) destination_ = resolved(destination);
  const mode_t mode = exists ? existing.st_mode & 07777 : 0666;  // new files: 0666 less the umask
  const std::string directory = directory_of(destination_);
  // An unnamed file is named later through /proc; without it, or where the file system has no
  // unnamed files, a named one is used, removed unless committed.
  const bool can_name_later = ::access("/proc/self/fd", X_OK) == 0;
  if (can_name_later) fd_ = ::open(directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
  if (!can_name_later || (fd_ < 0 && errno != ENOENT && errno != ENOTDIR && errno != EACCES)) {
    named_temp_ = temporary_name(directory);
    fd_ = ::open(named_temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd_ < 0) named_temp_.clear();
  }
  if (fd_ >= 0 && exists) ::fchmod(fd_, mode);  // the umask must not narrow an existing file's mode
}

file_replacement::~file_replacement() {
  const errno_kept kept;
  if (fd_ >= 0) ::close(fd_);
  if (!named_temp_.empty()) ::unlink(named_temp_.c_str());
}

bool file_replacement::write(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t put = ::write(fd_, bytes.data(), bytes.size());
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return false;
    bytes = bytes.subspan(static_cast<std::size_t>(put));
  }
  return true;
}

bool file_replacement::commit() {
  if (direct_) {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }
  if (named_temp_.empty()) {
    // An unnamed file gets a name only now, complete, and is renamed over the destination at once.
    named_temp_ = temporary_name(directory_of(destination_));
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, named_temp_.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      named_temp_.clear();
      return false;
    }
  }
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0 || ::rename(named_temp_.c_str(), destination_.c_str()) != 0) return false;
  named_temp_.clear();
  return true;
}
