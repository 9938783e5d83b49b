#include "child_process.hpp"

#include "unique_fd.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <mutex>
#include <thread>
#include <utility>

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

extern char** environ;

namespace lab_plv_desktop {
namespace fs = std::filesystem;

// One started child. `pid` may be signalled only while `reaped` is false, and
// both are read and written under `mutex`: once a child is reaped its pid can
// belong to another process.
struct ChildProcess::State {
  std::mutex mutex;
  pid_t pid = -1;
  bool reaped = false;
  ExitStatus status;
  int output_fd = -1;
  int error_fd = -1;
  std::mutex input_mutex;  // guards input_fd; separate so a blocked write never holds up a signal
  int input_fd = -1;       // open only for children started with their input kept open
};

namespace {

using State = ChildProcess::State;

struct Registry {
  std::mutex mutex;
  std::vector<std::shared_ptr<State>> children;
  bool closed = false;
};

Registry& registry() {
  static Registry instance;
  return instance;
}

void unregister(const std::shared_ptr<State>& state) {
  Registry& reg = registry();
  std::lock_guard lock(reg.mutex);
  std::erase(reg.children, state);
}


struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

// A close-on-exec pipe whose ends are both above 2: dup2(fd, fd) would keep
// close-on-exec set, so an end that happened to be 0, 1 or 2 (the application
// started with closed standard streams) would vanish in the child.
bool make_pipe(Pipe& pipe, std::error_code& error) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    error.assign(errno, std::generic_category());
    return false;
  }
  UniqueFd ends[2] = {UniqueFd(fds[0]), UniqueFd(fds[1])};
  for (UniqueFd& end : ends) {
    if (end.get() > 2) continue;
    int moved = ::fcntl(end.get(), F_DUPFD_CLOEXEC, 3);
    if (moved < 0) {
      error.assign(errno, std::generic_category());
      return false;
    }
    end.reset(moved);
  }
  pipe.read = std::move(ends[0]);
  pipe.write = std::move(ends[1]);
  return true;
}

ExitStatus decode_wait_status(int status) {
  if (WIFEXITED(status)) return ExitStatus{WEXITSTATUS(status), 0};
  if (WIFSIGNALED(status)) return ExitStatus{-1, WTERMSIG(status)};
  return ExitStatus{};
}

void send_signal(State& state, int signal) {
  std::lock_guard lock(state.mutex);
  if (!state.reaped) ::kill(state.pid, signal);
}

// Reaps the child if it has ended; true once it is reaped (by anyone).
bool try_reap(State& state) {
  std::lock_guard lock(state.mutex);
  if (state.reaped) return true;
  int status = 0;
  pid_t result;
  do {
    result = ::waitpid(state.pid, &status, WNOHANG);
  } while (result < 0 && errno == EINTR);
  if (result == 0) return false;
  // ECHILD: reaped behind our back (by a waitpid(-1) elsewhere); the status is lost.
  state.status = result == state.pid ? decode_wait_status(status) : ExitStatus{};
  state.reaped = true;
  return true;
}

// Waits for the child to end without holding the lock, so that others may
// still signal it meanwhile (WNOWAIT leaves it a zombie, its pid reserved),
// then reaps it under the lock.
void reap_blocking(State& state) {
  while (!try_reap(state)) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(state.pid), &info, WEXITED | WNOWAIT) != 0 && errno != EINTR) {
      // ECHILD: another thread reaped it between our check and the wait.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
}

class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attributes_);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attributes_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
};

}  // namespace

std::optional<ChildProcess> ChildProcess::start(const std::string& program, const std::vector<std::string>& arguments,
                                                std::error_code& error, bool keep_input_open) {
  error.clear();
  Pipe input, output, error_output;
  if (!make_pipe(input, error) || !make_pipe(output, error) || !make_pipe(error_output, error)) return std::nullopt;

  SpawnSetup setup;
  posix_spawn_file_actions_adddup2(&setup.actions_, input.read.get(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&setup.actions_, output.write.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&setup.actions_, error_output.write.get(), STDERR_FILENO);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  // Descriptors opened elsewhere without close-on-exec do not leak into the child.
  posix_spawn_file_actions_addclosefrom_np(&setup.actions_, 3);
#endif
  // The application may ignore SIGPIPE or block signals in its threads;
  // ignored and blocked signals would survive exec into the child.
  sigset_t no_signals, default_signals;
  sigemptyset(&no_signals);
  sigfillset(&default_signals);
  sigdelset(&default_signals, SIGKILL);
  sigdelset(&default_signals, SIGSTOP);
  posix_spawnattr_setsigmask(&setup.attributes_, &no_signals);
  posix_spawnattr_setsigdefault(&setup.attributes_, &default_signals);
  posix_spawnattr_setflags(&setup.attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv;
  argv.reserve(arguments.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  auto state = std::make_shared<State>();
  {
    // Starting under the registry lock: a child is either refused or recorded
    // before stop_running_children() can look at the registry.
    Registry& reg = registry();
    std::lock_guard lock(reg.mutex);
    if (reg.closed) {
      error = std::make_error_code(std::errc::operation_canceled);
      return std::nullopt;
    }
    pid_t pid = -1;
    int spawn_error = ::posix_spawn(&pid, program.c_str(), &setup.actions_, &setup.attributes_, argv.data(), environ);
    if (spawn_error != 0) {
      error.assign(spawn_error, std::generic_category());
      return std::nullopt;
    }
    state->pid = pid;
    reg.children.push_back(state);
  }
  state->output_fd = output.read.release();
  state->error_fd = error_output.read.release();
  if (keep_input_open) state->input_fd = input.write.release();
  return ChildProcess(std::move(state));
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept : state_(std::move(other.state_)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
  }
  return *this;
}

ChildProcess::~ChildProcess() { release(); }

void ChildProcess::release() {
  if (!state_) return;
  close_input();
  UniqueFd output(std::exchange(state_->output_fd, -1));
  UniqueFd error_output(std::exchange(state_->error_fd, -1));
  output.reset();
  error_output.reset();
  send_signal(*state_, SIGKILL);
  reap_blocking(*state_);
  unregister(state_);
  state_.reset();
}

pid_t ChildProcess::pid() const { return state_ ? state_->pid : -1; }

bool ChildProcess::write_input(std::string_view bytes) {
  if (!state_) return false;
  std::lock_guard lock(state_->input_mutex);
  if (state_->input_fd < 0) return false;
  // A child that stopped reading would raise SIGPIPE, which ends the whole
  // application by default: keep it blocked for this thread while writing and
  // take any that became pending, so the write just fails with EPIPE.
  sigset_t pipe_signal, previous;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);
  bool ok = true;
  while (ok && !bytes.empty()) {
    ssize_t written = ::write(state_->input_fd, bytes.data(), bytes.size());
    if (written < 0) {
      ok = errno == EINTR;
      continue;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  if (!ok && errno == EPIPE) {
    const timespec no_wait{0, 0};
    sigtimedwait(&pipe_signal, nullptr, &no_wait);
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return ok;
}

void ChildProcess::close_input() {
  if (!state_) return;
  std::lock_guard lock(state_->input_mutex);
  UniqueFd input(std::exchange(state_->input_fd, -1));
}

void ChildProcess::kill() {
  if (state_) send_signal(*state_, SIGKILL);
}

ChildOutput ChildProcess::wait_with_output() {
  ChildOutput result;
  if (!state_) return result;
  UniqueFd output(std::exchange(state_->output_fd, -1));
  UniqueFd error_output(std::exchange(state_->error_fd, -1));
  std::string* sinks[2] = {&result.output, &result.error_output};
  UniqueFd* sources[2] = {&output, &error_output};
  std::array<char, 65536> buffer;
  while (output.get() >= 0 || error_output.get() >= 0) {
    std::array<pollfd, 2> polled{};
    for (int i = 0; i < 2; ++i) polled[i] = pollfd{sources[i]->get(), POLLIN, 0};  // fd -1 is skipped
    if (::poll(polled.data(), polled.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (polled[i].fd < 0 || polled[i].revents == 0) continue;
      ssize_t count = ::read(polled[i].fd, buffer.data(), buffer.size());
      if (count > 0) {
        sinks[i]->append(buffer.data(), static_cast<std::size_t>(count));
      } else if (count == 0 || errno != EINTR) {
        sources[i]->reset();
      }
    }
  }
  output.reset();
  error_output.reset();
  reap_blocking(*state_);
  result.status = state_->status;
  unregister(state_);
  state_.reset();
  return result;
}

std::optional<ChildOutput> run_program(const std::string& program, const std::vector<std::string>& arguments,
                                       std::error_code& error) {
  auto child = ChildProcess::start(program, arguments, error);
  if (!child) return std::nullopt;
  return child->wait_with_output();
}

void stop_running_children(std::chrono::milliseconds grace) {
  std::vector<std::shared_ptr<State>> children;
  {
    Registry& reg = registry();
    std::lock_guard lock(reg.mutex);
    reg.closed = true;
    children = reg.children;
  }
  for (auto& child : children) send_signal(*child, SIGTERM);

  auto deadline = std::chrono::steady_clock::now() + grace;
  for (;;) {
    bool all_reaped = std::all_of(children.begin(), children.end(), [](auto& child) { return try_reap(*child); });
    if (all_reaped || std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  for (auto& child : children) {
    send_signal(*child, SIGKILL);
    reap_blocking(*child);
  }
}

std::optional<fs::path> executable_dir() {
  std::error_code error;
#if defined(__APPLE__)
  uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);
  std::string raw(size, '\0');
  if (_NSGetExecutablePath(raw.data(), &size) != 0) return std::nullopt;
  raw.resize(raw.find('\0'));
  fs::path executable = fs::canonical(raw, error);
#else
  fs::path executable = fs::read_symlink("/proc/self/exe", error);
#endif
  if (error || !executable.is_absolute() || !executable.has_parent_path()) return std::nullopt;
  return executable.parent_path();
}

std::optional<std::string> program_beside_executable(std::string_view name) {
  auto dir = executable_dir();
  if (!dir) return std::nullopt;
  return (*dir / fs::path(name)).native();
}

}  // namespace lab_plv_desktop
