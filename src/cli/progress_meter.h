// A line on a terminal that says how far a run has got, rewritten in place: the sources done of all,
// those that failed, the time taken and an estimate of the time left. It appears once the run has
// taken a while, and is cleared before any other line is written and at the end.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>

namespace quarvel {

class worker_threads;

class progress_meter {
 public:
  // Draws on descriptor `fd`, when it is not -1, once `delay` has passed: for `total` sources.
  progress_meter(int fd, std::size_t total, std::chrono::milliseconds delay);
  // Clears the line.
  ~progress_meter();
  progress_meter(const progress_meter&) = delete;
  progress_meter& operator=(const progress_meter&) = delete;

  // A source's reduction ended.
  void finished(bool written);

  // Keeps the line off the terminal while the holder writes: cleared now, drawn again after.
  class hold {
   public:
    explicit hold(progress_meter& meter);
    ~hold();
    hold(const hold&) = delete;
    hold& operator=(const hold&) = delete;

   private:
    progress_meter& meter_;
    std::unique_lock<std::mutex> lock_;
  };

 private:
  void tick();
  void draw() noexcept;  // with mutex_ held; a line that can't be made is left out
  void clear();  // with mutex_ held

  const int fd_;
  const std::size_t total_;
  const std::chrono::steady_clock::time_point start_;
  const std::chrono::milliseconds delay_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t done_ = 0;
  std::size_t failed_ = 0;
  bool ending_ = false;
  std::unique_ptr<worker_threads> ticker_;
};

// The delay before the line appears: a second, or QUARVEL_PROGRESS_DELAY_MS when it is a whole
// number of milliseconds.
std::chrono::milliseconds progress_delay(const char* setting);

}  // namespace quarvel
