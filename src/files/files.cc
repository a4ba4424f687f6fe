#include "files.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <string_view>
#include <system_error>

#include "descriptors.h"
#include "resources.h"
#include "temporaries.h"

namespace quarvel {
namespace {

// Whether the directory open on `dir_fd` lists a process's descriptors (/proc/self/fd, where
// /dev/fd leads, or any other process's or thread's): its entries name open descriptors, not paths.
bool is_descriptor_directory(int dir_fd) {
  struct statfs file_system {};
  if (::fstatfs(dir_fd, &file_system) != 0 || file_system.f_type != PROC_SUPER_MAGIC) return false;
  std::string where(PATH_MAX, '\0');
  const std::string self = "/proc/self/fd/" + std::to_string(dir_fd);
  const ssize_t length = ::readlink(self.c_str(), where.data(), where.size());
  if (length <= 0) return false;
  where.resize(static_cast<std::size_t>(length));
  return where.ends_with("/fd");
}

std::optional<int> descriptor_number(std::string_view name) {
  int fd = -1;
  const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), fd);
  if (error != std::errc() || end != name.data() + name.size() || fd < 0) return std::nullopt;
  return fd;
}

// A name beside the destination that no other run uses; short, so that a destination whose name is
// near the length limit still leaves room for it.
std::string temporary_name() {
  static std::atomic<unsigned> serial{0};
  return ".quarvel-" + std::to_string(::getpid()) + "-" + std::to_string(serial++) + ".tmp";
}

// The directory part of `path` (the link's own directory, for resolving a relative link) and the
// last component.
std::pair<std::string, std::string> split_path(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

output_lookup refused(int error) {
  return {std::nullopt, error::from_system(errc::output_unopenable, error)};
}

}  // namespace

std::optional<file_id> descriptor_file(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::nullopt;
  return id_of(info);
}

std::optional<file_id> path_file(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return id_of(info);
}

output_lookup find_output(const std::string& path, bool dash_is_standard_output) {
  if (dash_is_standard_output && path == "-") return {descriptor_output(STDOUT_FILENO), {}};
  std::string current = path;
  std::string link_text;  // what the last link followed says, when one was followed
  const auto dangling = [&](std::optional<output_place> place) {
    return output_lookup{std::move(place),
                         error(errc::output_dangling_link, {}, 0, link_text)};
  };
  // As many links as the system itself follows before it gives up with ELOOP.
  for (int links = 0; links <= 40; ++links) {
    if (current.empty()) return refused(ENOENT);
    auto [directory, name] = split_path(current);
    if (name.empty() || name == "." || name == "..") return refused(EISDIR);
    const owned_fd dir(::open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0 && errno == ENOENT && !link_text.empty()) return dangling(std::nullopt);
    if (dir.get() < 0) return refused(errno);
    struct stat directory_info {};
    if (::fstat(dir.get(), &directory_info) != 0) return refused(errno);
    const std::optional<int> fd = descriptor_number(name);
    if (fd && is_descriptor_directory(dir.get())) {
      // A descriptor's link (/proc/self/fd/N, where /dev/stdout and /dev/fd/N lead): written through
      // that descriptor itself, and only one the program was started with.
      struct stat followed {};
      if (!inherited_descriptor(*fd)) return refused(EBADF);
      if (::fstatat(dir.get(), name.c_str(), &followed, 0) != 0) return refused(errno);
      if (descriptor_file(*fd) != id_of(followed)) {
        return {std::nullopt, error(errc::output_foreign_descriptor)};
      }
      return {descriptor_output(*fd), {}};
    }
    struct stat info {};
    if (::fstatat(dir.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) return refused(errno);
      output_place place{output_place::kind::new_file, directory, name, -1, id_of(directory_info)};
      if (link_text.empty()) return {std::move(place), {}};
      return dangling(std::move(place));
    }
    if (S_ISLNK(info.st_mode)) {
      link_text.assign(PATH_MAX, '\0');
      const ssize_t length = ::readlinkat(dir.get(), name.c_str(), link_text.data(), link_text.size());
      if (length <= 0) return refused(length < 0 ? errno : ENOENT);
      link_text.resize(static_cast<std::size_t>(length));
      // A relative link is relative to the directory that holds it.
      current = link_text.starts_with('/') || directory == "." ? link_text : directory + "/" + link_text;
      continue;
    }
    if (S_ISDIR(info.st_mode)) return refused(EISDIR);
    const auto what = S_ISREG(info.st_mode) ? output_place::kind::regular_file : output_place::kind::device;
    return {output_place{what, directory, name, -1, id_of(info)}, {}};
  }
  return refused(ELOOP);
}

output_place descriptor_output(int fd) {
  return {output_place::kind::descriptor, {}, {}, fd, descriptor_file(fd).value_or(file_id{})};
}

file_replacement::file_replacement(const output_place& place, bool durable, bool replace)
    : kind_(place.what), durable_(durable), replace_(replace), name_(place.name), temporary_(temporary_name()) {
  switch (kind_) {
    case output_place::kind::descriptor:
      fd_ = place.descriptor;
      return;
    case output_place::kind::device:
      open_device(place);
      return;
    case output_place::kind::new_file:
    case output_place::kind::regular_file:
      if (!open_replacement(place)) {
        const errno_kept kept;
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        drop_temporary();
      }
      return;
  }
}

void file_replacement::open_device(const output_place& place) {
  // Written in place, so it must still be what was found: not a link or a file put there since.
  const owned_fd dir(::open(place.directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return;
  fd_ = ::openat(dir.get(), name_.c_str(), O_WRONLY | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
  struct stat info {};
  if (fd_ >= 0 && (::fstat(fd_, &info) != 0 || S_ISREG(info.st_mode) || S_ISDIR(info.st_mode))) {
    ::close(fd_);
    fd_ = -1;
    errno = EEXIST;
  }
}

bool file_replacement::open_replacement(const output_place& place) {
  // Read access lets the directory be flushed after the rename; a directory that can be written but
  // not read is still written into.
  directory_fd_ = ::open(place.directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory_fd_ < 0 && errno == EACCES) {
    directory_fd_ = ::open(place.directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  }
  if (directory_fd_ < 0) return false;
  struct stat old {};
  if (kind_ == output_place::kind::regular_file &&
      ::fstatat(directory_fd_, name_.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode)) {
    kept_mode_ = old.st_mode & 07777;
  }
  // While it is written the file is no more open than the one it replaces (new files: 0666 less
  // the umask); the whole mode is set once it is complete, after the writes that would clear its
  // set-user-ID and set-group-ID bits.
  const mode_t mode = kept_mode_ ? *kept_mode_ & 0777 : 0666;
  // An unnamed file is named later through /proc; without it, or where the file system has no
  // unnamed files, a named one is used, removed unless committed.
  static const bool can_name_later = ::access("/proc/self/fd", X_OK) == 0;
  if (can_name_later) fd_ = ::openat(directory_fd_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
  if (!can_name_later || (fd_ < 0 && errno != ENOENT && errno != ENOTDIR && errno != EACCES &&
                          !want_of_resources(errno))) {
    const auto held = named_temporaries::hold();
    named_temporaries::add(directory_fd_, temporary_);
    fd_ = ::openat(directory_fd_, temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd_ < 0) {
      const errno_kept kept;
      named_temporaries::remove(directory_fd_, temporary_);
      return false;
    }
    named_ = true;
  }
  if (fd_ < 0) return false;
  if (kept_mode_ && ::fchown(fd_, old.st_uid, old.st_gid) != 0) {
    // Only a privileged process may give a file away; the group alone may still be kept (by a
    // member of it), and otherwise the file stays ours.
    [[maybe_unused]] const int group_kept = ::fchown(fd_, static_cast<uid_t>(-1), old.st_gid);
  }
  return true;
}

file_replacement::~file_replacement() {
  const errno_kept kept;
  if (fd_ >= 0 && kind_ != output_place::kind::descriptor) ::close(fd_);
  drop_temporary();
  if (directory_fd_ >= 0) ::close(directory_fd_);
}

bool file_replacement::write(std::span<const std::uint8_t> bytes) { return write_all(fd_, bytes.data(), bytes.size()); }

bool file_replacement::name_temporary() {
  const std::string self = "/proc/self/fd/" + std::to_string(fd_);
  const auto held = named_temporaries::hold();
  named_temporaries::add(directory_fd_, temporary_);
  if (::linkat(AT_FDCWD, self.c_str(), directory_fd_, temporary_.c_str(), AT_SYMLINK_FOLLOW) != 0) {
    const errno_kept kept;
    named_temporaries::remove(directory_fd_, temporary_);
    return false;
  }
  named_ = true;
  return true;
}

void file_replacement::drop_temporary() {
  if (!named_) return;
  const errno_kept kept;
  const auto held = named_temporaries::hold();
  ::unlinkat(directory_fd_, temporary_.c_str(), 0);
  named_temporaries::remove(directory_fd_, temporary_);
  named_ = false;
}

bool file_replacement::put_in_place() {
  const auto held = named_temporaries::hold();
  // Only a regular file is replaced: if a link, a device or anything else has taken the name since
  // it was looked up, the output is not put there; nor where a file has taken a new output's name
  // and the run keeps files. For a new file the rename itself makes sure the name is still free,
  // where the file system can; else, and where a file took it, what is there is looked at.
  const bool new_file = kind_ == output_place::kind::new_file;
  bool renamed = new_file && ::renameat2(directory_fd_, temporary_.c_str(), directory_fd_, name_.c_str(),
                                         RENAME_NOREPLACE) == 0;
  if (!renamed && new_file && errno != EINVAL && errno != ENOSYS && errno != EEXIST) return false;
  if (!renamed) {
    struct stat now {};
    const bool taken = ::fstatat(directory_fd_, name_.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0;
    if (taken && (!S_ISREG(now.st_mode) || (new_file && !replace_))) {
      kept_a_file_ = S_ISREG(now.st_mode);
      errno = EEXIST;
      return false;
    }
    if (::renameat(directory_fd_, temporary_.c_str(), directory_fd_, name_.c_str()) != 0) return false;
  }
  named_temporaries::remove(directory_fd_, temporary_);
  named_ = false;
  return true;
}

bool file_replacement::commit() {
  const int fd = fd_;
  switch (kind_) {
    case output_place::kind::descriptor:
      fd_ = -1;  // not ours to close
      return true;
    case output_place::kind::device:
      fd_ = -1;
      return ::close(fd) == 0;
    case output_place::kind::new_file:
    case output_place::kind::regular_file:
      break;
  }
  if (kept_mode_ && ::fchmod(fd, *kept_mode_) != 0) return false;
  // The data reaches the disk before the name does, so that a power cut leaves the old file or the
  // whole new one, never an empty or partial file under the destination's name.
  if (durable_ && ::fsync(fd) != 0) return false;
  if (!named_ && !name_temporary()) return false;
  fd_ = -1;
  if (::close(fd) != 0 || !put_in_place()) return false;
  // The rename itself, made durable; a directory that could only be opened for its path can't be
  // flushed, and the file is in place whatever this says.
  if (durable_) ::fsync(directory_fd_);
  return true;
}

}  // namespace quarvel
