/*
 * Runs the update check on a detached thread: yes/no questions go to native dialogs, status goes
 * to the page as "update-status" events. The shared running flag is set by start and cleared by
 * the thread when it ends, so a start while a check is in progress returns at once. When the check
 * asks for a restart, restart_into re-executes the installed executable with the current
 * arguments. If that returns, the restart is reported as failed.
 */
#include "update_runner.hpp"

#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "build_config.hpp"
#include "child_process.hpp"
#include "host.hpp"
#include "update_check.hpp"
#include "update_install.hpp"

namespace lab_plv_desktop {
namespace {

class DialogUpdateUi final : public UpdateUi {
 public:
  explicit DialogUpdateUi(AppHandle handle) : handle_(std::move(handle)) {}
  bool ask_install(const std::string& title, const std::string& message) override {
    return host::ask_yes_no(title, message);
  }
  bool ask_restart(const std::string& title, const std::string& message) override {
    return host::ask_yes_no(title, message);
  }
  void status(std::string_view status, std::string_view error) override {
    handle_.emit("update-status", nlohmann::json{{"status", status}, {"error", error}});
  }

 private:
  AppHandle handle_;
};

// Replaces this process with the freshly installed executable, keeping the
// arguments it was started with. Returns only when that is impossible.
void restart_into(const std::filesystem::path& executable) {
  // Returns early when the new file cannot be run, so the current process stays alive and the
  // failure is reported by the caller.
  if (access(executable.c_str(), X_OK) != 0) return;
  std::vector<std::string> arguments;
  std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
  // /proc/self/cmdline holds the arguments separated by NUL bytes; entry 0 is dropped below in
  // favour of the new path.
  for (std::string argument; std::getline(cmdline, argument, '\0');) arguments.push_back(argument);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(executable.c_str()));
  for (std::size_t i = 1; i < arguments.size(); ++i) argv.push_back(arguments[i].data());
  argv.push_back(nullptr);
  // Children are stopped before execv replaces this process.
  stop_running_children();
  execv(executable.c_str(), argv.data());
}

}  // namespace

void UpdateRunner::start(const AppHandle& handle) {
  if (build_config::update_pubkey.empty()) return;
  // exchange returns the previous value, so only the call that flips false to true starts a
  // thread.
  if (running_->exchange(true)) return;
  // The thread holds its own copy of the shared flag, so the flag stays valid even if the runner
  // is destroyed while the check is still running.
  std::thread([running = running_, handle] {
    // Read before anything is replaced: afterwards our own path names the old copy.
    auto installation = running_installation_dir();
    auto executable_name = std::filesystem::read_symlink("/proc/self/exe").filename();
    DialogUpdateUi ui(handle);
    if (!installation) {
      ui.status(update_status::error, installation.error().message);
    } else if (run_update_check(default_update_settings(*installation), ui) == UpdateOutcome::restart_requested) {
      restart_into(*installation / executable_name);
      // Reached only when restart_into returned, i.e. execv failed or the file was not runnable.
      ui.status(update_status::error, "failed to restart");
    }
    running->store(false);
  }).detach();
}

}  // namespace lab_plv_desktop
