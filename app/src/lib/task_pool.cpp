/*
 * Runs queued functions on worker threads that the first submit starts; all of them share one
 * mutex-guarded FIFO queue and one condition variable. A worker counts a task in running_ while
 * the task runs, so busy also sees tasks that have left the queue. The destructor sets stopping_,
 * and the workers empty the queue before they exit and are joined.
 */
#include "task_pool.hpp"

#include <algorithm>

namespace lab_plv_desktop {

TaskPool::TaskPool(std::size_t workers)
    : worker_count_(workers ? workers : std::max(1u, std::thread::hardware_concurrency())) {}

TaskPool::~TaskPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

void TaskPool::start_workers() {
  workers_.reserve(worker_count_);
  for (std::size_t i = 0; i < worker_count_; ++i) workers_.emplace_back([this] { work(); });
}

void TaskPool::submit(std::function<void()> task) {
  std::call_once(started_, [this] { start_workers(); });
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
  }
  wake_.notify_one();
}

bool TaskPool::busy() const {
  std::lock_guard lock(mutex_);
  return running_ > 0 || !queue_.empty();
}

void TaskPool::work() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping, and everything queued has run
      task = std::move(queue_.front());
      queue_.pop_front();
      ++running_;
    }
    task();
    std::lock_guard lock(mutex_);
    --running_;
  }
}

}  // namespace lab_plv_desktop
