// A shared library opened when a program first needs it rather than when it starts: for format
// libraries that most runs never call, whose loading would cost every run.
#pragma once

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

namespace quarvel {

// A library opened by the name it gives itself (its soname), its symbols resolved at once. It is
// never closed, as a handle of the library's own may outlive any owner here.
class shared_library {
 public:
  explicit shared_library(const char* soname);
  shared_library(const shared_library&) = delete;
  shared_library& operator=(const shared_library&) = delete;

  // Binds `function` to the library's symbol `name`. False, and failure() set, when the library
  // did not open or has no such symbol; `function` is then left as it was.
  template <typename Function>
  bool bind(const char* name, Function*& function) {
    void* const symbol = find(name);
    if (symbol == nullptr) return false;
    static_assert(sizeof function == sizeof symbol);
    std::memcpy(&function, &symbol, sizeof function);  // POSIX: a function's address as dlsym gives it
    return true;
  }

  // The loader's reason for the first thing that failed; empty while nothing has.
  const std::string& failure() const { return failure_; }

 private:
  void* find(const char* name);

  void* handle_;
  std::string failure_;
};

// A library's functions, the members of Functions, each bound by `bind_all(library, functions)`.
template <typename Functions>
struct bound_library {
  using binder = bool (*)(shared_library&, Functions&);

  std::unique_ptr<shared_library> library;
  Functions functions{};
  std::string failure;  // the loader's reason; empty when every function was bound

  static bound_library load(const char* soname, binder bind_all) {
    bound_library loaded;
    loaded.library = std::make_unique<shared_library>(soname);
    if (!bind_all(*loaded.library, loaded.functions)) loaded.failure = loaded.library->failure();
    return loaded;
  }

  // The functions, or null when one could not be bound.
  const Functions* get() const { return failure.empty() ? &functions : nullptr; }
};

// A library loaded by the first call from any thread that asks for its functions, and kept.
template <typename Functions>
class lazy_library {
 public:
  constexpr lazy_library(const char* soname, typename bound_library<Functions>::binder bind_all)
      : soname_(soname), bind_all_(bind_all) {}
  lazy_library(const lazy_library&) = delete;
  lazy_library& operator=(const lazy_library&) = delete;

  // The functions, or null when the library or one of them can't be loaded, which failure() says.
  const Functions* get() const { return loaded().get(); }
  const std::string& failure() const { return loaded().failure; }

  // The same functions from the library named `soname`, loaded anew: for the tests of a library
  // that is missing.
  bound_library<Functions> load_from(const char* soname) const { return bound_library<Functions>::load(soname, bind_all_); }

 private:
  // The flag first, so that the many calls after the first cost a load, not call_once's work.
  const bound_library<Functions>& loaded() const {
    if (!ready_.load(std::memory_order_acquire)) {
      std::call_once(once_, [this] {
        loaded_ = bound_library<Functions>::load(soname_, bind_all_);
        ready_.store(true, std::memory_order_release);
      });
    }
    return loaded_;
  }

  const char* soname_;
  typename bound_library<Functions>::binder bind_all_;
  mutable std::atomic<bool> ready_{false};
  mutable std::once_flag once_;
  mutable bound_library<Functions> loaded_;
};

}  // namespace quarvel
