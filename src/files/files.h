// Files as the system knows them and all-or-nothing writes; a source's bytes are read in
// source_bytes.h. The only file access the system needs.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "quarvel/error.h"

namespace quarvel {

// A file as the system knows it, whatever path leads to it.
struct file_id {
  dev_t device = 0;
  ino_t inode = 0;
  auto operator<=>(const file_id&) const = default;
};
inline file_id id_of(const struct stat& info) { return {info.st_dev, info.st_ino}; }

// The identity of descriptor `fd`'s file; nothing when it is not open.
std::optional<file_id> descriptor_file(int fd);
// The identity of the file at `path`, links followed; nothing when there is none.
std::optional<file_id> path_file(const std::string& path);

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

// A descriptor closed when it goes out of scope.
class owned_fd {
 public:
  explicit owned_fd(int fd) : fd_(fd) {}
  ~owned_fd() {
    const errno_kept kept;
    if (fd_ >= 0) ::close(fd_);
  }
  owned_fd(const owned_fd&) = delete;
  owned_fd& operator=(const owned_fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// What writing to an output path would change, symbolic links followed.
struct output_place {
  enum class kind {
    new_file,      // nothing there yet: created as `name` in `directory`
    regular_file,  // replaced, as `name` in `directory` (the file a link points to, not the link)
    device,        // a device or a FIFO, written to in place
    descriptor,    // /dev/stdout, /dev/fd/N or /proc/self/fd/N: descriptor N itself, as it is
  };
  kind what = kind::new_file;
  std::string directory;  // new_file, regular_file and device: the directory holding the name
  std::string name;
  int descriptor = -1;    // kind::descriptor
  file_id id;             // what is there; for a new file, its directory
  // For telling outputs apart: two places are the same when both are equal.
  std::pair<file_id, std::string> identity() const {
    return {id, what == kind::new_file ? name : std::string()};
  }
  bool exists() const { return what != kind::new_file; }
};

// Where `path` leads, and whether it can be written: not through a symbolic link whose target does
// not exist (nothing is created through one; `place` then says where the link points), nor through
// a loop of links, into a directory, or to a descriptor the program was not started with.
struct output_lookup {
  std::optional<output_place> place;
  quarvel::error refusal;  // why the path can't be written (output_unopenable and its kin); ok when it can
  bool writable() const { return place && refusal.ok(); }
};
// With `dash_is_standard_output`, "-" is standard output itself (the command line's convention).
output_lookup find_output(const std::string& path, bool dash_is_standard_output = false);

// The place for writing to descriptor `fd` itself (standard output, for "-").
output_place descriptor_output(int fd);

// The new contents of an output, written so that the place changes only when they are complete. A
// new or regular file is written as an unnamed file in its directory, which vanishes if the program
// ends before it is done; once complete it is flushed to the disk (with `durable`), given a short
// temporary name and renamed into place, and the directory flushed too. It keeps a replaced file's
// permissions and, where the process may set them, its owner and group. Only a regular file is
// replaced, and a new file replaces nothing: if anything else has taken the name since the lookup,
// commit fails (EEXIST). A device, a FIFO or a descriptor is written to in place, never replaced or
// truncated. After a failed call errno says why.
class file_replacement {
 public:
  // With `replace`, a regular file that takes a new output's name while it is written is replaced
  // as one found at the lookup is; without, it is kept and the output is not put there.
  file_replacement(const output_place& place, bool durable, bool replace = true);
  ~file_replacement();
  file_replacement(const file_replacement&) = delete;
  file_replacement& operator=(const file_replacement&) = delete;

  bool is_open() const { return fd_ >= 0; }
  [[nodiscard]] bool write(std::span<const std::uint8_t> bytes);
  // Puts the new contents in their place.
  [[nodiscard]] bool commit();
  // Whether commit() failed to keep a file that took the name meanwhile (without `replace`).
  bool kept_a_file() const { return kept_a_file_; }

 private:
  void open_device(const output_place& place);
  bool open_replacement(const output_place& place);
  bool name_temporary();
  bool put_in_place();
  void drop_temporary();

  output_place::kind kind_;
  bool durable_;
  bool replace_;
  bool kept_a_file_ = false;
  int directory_fd_ = -1;
  std::string name_;       // the destination's name in its directory
  // A name for the temporary in the same directory, made before any file is, so that nothing needs
  // memory once one exists; `named_` while a file has it.
  std::string temporary_;
  bool named_ = false;
  std::optional<mode_t> kept_mode_;  // a replaced file's mode, set on the new one once complete
  int fd_ = -1;
};

}  // namespace quarvel
