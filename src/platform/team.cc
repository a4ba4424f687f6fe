#include "team.h"

#include <utility>

#include "worker_threads.h"

namespace quarvel {

team::team(unsigned threads) : size_(threads < 1 ? 1 : threads) {}

team::~team() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    ending_ = true;
  }
  started_.notify_all();
  helpers_.reset();  // joins them
}

void team::run(std::size_t tasks, const std::function<void(std::size_t)>& work) {
  if (size_ > 1 && tasks > 1 && helpers_ == nullptr) {
    helpers_ = std::make_unique<worker_threads>(size_ - 1, [this] { help(); });
  }
  // The threads started, the caller's included.
  const unsigned working = helpers_ == nullptr ? 1 : 1 + static_cast<unsigned>(helpers_->size());
  if (working == 1 || tasks <= 1) {
    for (std::size_t i = 0; i < tasks; ++i) work(i);
    return;
  }
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    work_ = &work;
    tasks_ = tasks;
    next_task_ = 0;
    busy_ = working - 1;
    ++job_;
  }
  started_.notify_all();
  take_tasks();
  std::unique_lock<std::mutex> lock(mutex_);
  finished_.wait(lock, [this] { return busy_ == 0; });
  work_ = nullptr;
  if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
}

void team::take_tasks() {
  try {
    for (std::size_t i = next_task_++; i < tasks_; i = next_task_++) (*work_)(i);
  } catch (...) {
    next_task_ = tasks_;  // the rest is not begun
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!failure_) failure_ = std::current_exception();
  }
}

void team::help() {
  unsigned done = 0;  // the last job this helper took part in
  while (true) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      started_.wait(lock, [&] { return ending_ || job_ != done; });
      if (ending_) return;
      done = job_;
    }
    take_tasks();
    const std::lock_guard<std::mutex> lock(mutex_);
    if (--busy_ == 0) finished_.notify_one();
  }
}

}  // namespace quarvel
