#include "files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <new>

read_status read_regular_file(const std::string& path, std::vector<std::uint8_t>& bytes) {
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
  const int saved_errno = errno;
  ::close(fd);
  errno = saved_errno;
  return status;
}

file_beside::file_beside(const std::string& destination) : destination_(destination) {
  static std::atomic<unsigned> serial{0};
  const auto slash = destination.rfind('/');
  const auto dir = slash == std::string::npos ? std::string() : destination.substr(0, slash + 1);
  const auto base = destination.substr(dir.size());
  // Created like any new file (0666 less the umask), under a name no other run uses.
  for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
    path_ = dir + "." + base + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(serial++);
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ < 0 && errno != EEXIST) break;
  }
  created_ = fd_ >= 0;
}

file_beside::~file_beside() {
  const int saved_errno = errno;
  if (fd_ >= 0) ::close(fd_);
  if (created_ && !committed_) ::unlink(path_.c_str());
  errno = saved_errno;
}

bool file_beside::write(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t put = ::write(fd_, bytes.data(), bytes.size());
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return false;
    bytes = bytes.subspan(static_cast<std::size_t>(put));
  }
  return true;
}

bool file_beside::commit() {
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0 || ::rename(path_.c_str(), destination_.c_str()) != 0) return false;
  committed_ = true;
  return true;
}
