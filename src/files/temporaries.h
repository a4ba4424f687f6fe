// The temporary files that have a name in the file system, so that a signal that ends the program
// can remove them. A temporary is named, renamed and removed with the lock held, and recorded in the
// same hold, so that whoever holds the lock next finds either no name or a recorded one.
#pragma once

#include <mutex>
#include <string>

namespace quarvel {

class named_temporaries {
 public:
  // Holds off whoever removes them for as long as it lives.
  [[nodiscard]] static std::unique_lock<std::mutex> hold();
  // With hold() held: `name` in the directory open on `directory_fd` is a temporary from now on, or
  // no longer.
  static void add(int directory_fd, const std::string& name);
  static void remove(int directory_fd, const std::string& name);
  // With hold() held, and never released (the program is ending): unlinks every one recorded, with
  // calls safe at any moment.
  static void unlink_all();
};

}  // namespace quarvel
