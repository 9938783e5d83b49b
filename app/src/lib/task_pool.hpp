// The task pool on which command bodies run: one worker thread per logical
// processor, started on first use.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace lab_plv_desktop {

class TaskPool {
 public:
  // `workers` == 0 means one per logical processor.
  explicit TaskPool(std::size_t workers = 0);
  // Waits for queued and running tasks, then joins the workers.
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // Queues `task`; thread-safe. Tasks run in submission order as workers free up.
  void submit(std::function<void()> task);

  // True while any task is queued or running.
  bool busy() const;

  std::size_t worker_count() const { return worker_count_; }

 private:
  void start_workers();
  void work();

  std::size_t worker_count_;
  std::once_flag started_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::size_t running_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace lab_plv_desktop
