// A team of threads for the parts of one reduction that run at once: the caller and its helpers
// take the tasks of each job in turn from a shared counter, so that a slow task holds up no other.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>

namespace quarvel {

class worker_threads;

// Work on this many bytes or more is shared out over a team whose threads have yet to start: less is
// done before they would all have started.
inline constexpr std::int64_t bytes_worth_starting_threads = std::int64_t{4} << 20;

class team {
 public:
  // A team of `threads`, the caller's included. Its threads - 1 helpers start with its first job of
  // more than one task, so that a team that is never needed costs nothing; fewer when the system
  // can't start more, as the results never depend on how many there are.
  explicit team(unsigned threads);
  ~team();
  team(const team&) = delete;
  team& operator=(const team&) = delete;

  // The threads it was made for, the caller's included; fewer start where the system can't start more.
  unsigned size() const { return size_; }
  // Whether its helpers have started: a job then costs no thread's start.
  bool started() const { return helpers_ != nullptr; }

  // Calls work(i) once for each i below `tasks`, on the team's threads, and returns when every call
  // has returned. The first exception a call throws (a want of memory) is thrown here, once every
  // call has returned; tasks not begun by then are not begun.
  void run(std::size_t tasks, const std::function<void(std::size_t)>& work);

 private:
  void help();
  void take_tasks();

  std::mutex mutex_;
  std::condition_variable started_;   // a new job, or the end
  std::condition_variable finished_;  // a helper is done with the job
  const std::function<void(std::size_t)>* work_ = nullptr;
  std::size_t tasks_ = 0;
  std::atomic<std::size_t> next_task_{0};
  std::exception_ptr failure_;  // the first exception of the current job
  unsigned job_ = 0;       // counts the jobs, so that a helper takes each once
  unsigned busy_ = 0;      // helpers still on the current job
  bool ending_ = false;
  unsigned size_;
  std::unique_ptr<worker_threads> helpers_;
};

// How many tasks to cut a job of `items` into on `workers`: several for each thread, so that no
// thread waits long for the last.
inline std::size_t tasks_for(const team& workers, std::size_t items) {
  return std::min<std::size_t>(std::size_t{workers.size()} * 4, items);
}

}  // namespace quarvel
