// Runs the update check in the background: at start-up, and again whenever
// the page emits "update-request". Questions go to native dialogs; progress and
// failures only to the "update-status" event.
#pragma once

#include <atomic>
#include <memory>
#include <thread>

#include "app_handle.hpp"

namespace lab_plv_desktop {

class UpdateRunner {
 public:
  // Starts a check unless one is running or the build has no update key.
  void start(const AppHandle& handle);
  // True while a check runs (it may be waiting for the user or the network).
  bool running() const { return running_->load(); }

 private:
  std::shared_ptr<std::atomic<bool>> running_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace lab_plv_desktop
