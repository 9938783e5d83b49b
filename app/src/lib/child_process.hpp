// Starting helper programs (the audio converter) and waiting for them.
//
//   std::error_code error;
//   auto run = run_program("/opt/app/ffmpeg", {"-i", "/in.mp3", "/out.pcm"}, error);
//   if (!run) return failure;            // could not start: error says why
//   if (!run->status.success()) ...      // exited non-zero or was killed
//
// A program is started directly (posix_spawn, no shell, no PATH search) with
// argv[0] = the program path and the arguments after it, each passed as one
// argument exactly as given. Its standard input, output and error are pipes:
// the write end of its input is closed at once, so a program that reads its
// input sees end-of-file instead of waiting forever; its output and error are
// collected whole. It inherits the environment and the working directory, and
// starts with every signal at its default disposition and none blocked. It
// stays in the application's process group, so a Ctrl-C in a terminal that
// ends the application ends it too.
//
// Every started child is recorded in a process-wide registry until it has
// been reaped. stop_running_children() ends them all when the application
// quits; a ChildProcess destroyed while its program still runs kills and
// reaps it. Nothing here leaves a zombie or an orphan behind.
//
// Thread safety: any thread may start, wait for and stop children at any time.
// One ChildProcess object is used by one thread at a time.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace lab_plv_desktop {

// How a child ended: `code` (>= 0) when it exited, `signal` (> 0) when a
// signal ended it; the other is -1 or 0. {-1, 0} means the status was lost
// (something else in the process reaped the child) and counts as failure.
struct ExitStatus {
  int code = -1;
  int signal = 0;

  bool success() const { return code == 0; }
  friend bool operator==(const ExitStatus&, const ExitStatus&) = default;
};

struct ChildOutput {
  ExitStatus status;
  std::string output;        // everything the child wrote to its standard output
  std::string error_output;  // everything the child wrote to its standard error
};

class ChildProcess {
 public:
  // Starts `program` with `arguments`. Fails (nullopt, with `error` set) when
  // the program cannot be run (missing, not executable, no pipes), and with
  // std::errc::operation_canceled once stop_running_children() has run.
  // With `keep_input_open` the child's standard input stays a pipe that
  // write_input() feeds until close_input() or the end of the child.
  static std::optional<ChildProcess> start(const std::string& program, const std::vector<std::string>& arguments,
                                           std::error_code& error, bool keep_input_open = false);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // Kills (SIGKILL) and reaps the child if it has not been waited for.
  ~ChildProcess();

  pid_t pid() const;

  // Blocks until the child has closed its output and error streams and has
  // ended, collecting both streams, then reaps it. Call at most once.
  //
  // Both pipes are drained by poll() on the calling thread rather than by a
  // helper thread: the caller blocks for the whole run either way, and
  // draining both in one loop is what keeps a child that fills one pipe while
  // we read the other from stalling. A grandchild that inherited the pipes
  // keeps this waiting until it closes them.
  ChildOutput wait_with_output();

  // Writes all of `bytes` to the child's standard input; false when the input
  // is closed or the child no longer reads. Safe while another thread waits.
  bool write_input(std::string_view bytes);
  void close_input();
  // Sends SIGKILL unless the child has been reaped. Safe while another thread waits.
  void kill();

  struct State;

 private:
  explicit ChildProcess(std::shared_ptr<State> state) : state_(std::move(state)) {}
  void release();

  std::shared_ptr<State> state_;
};

// ChildProcess::start followed by wait_with_output.
std::optional<ChildOutput> run_program(const std::string& program, const std::vector<std::string>& arguments,
                                       std::error_code& error);

// Ends every child that is still running: SIGTERM to each, up to `grace` for
// them to end, then SIGKILL to the rest; all are reaped before it returns.
// Their owners' wait_with_output() then returns with the signal that ended
// them. From then on ChildProcess::start refuses to start anything: the
// application calls this once, when its event loop has ended.
void stop_running_children(std::chrono::milliseconds grace = std::chrono::milliseconds(500));

// The directory that holds the running executable (on Linux from
// /proc/self/exe, symbolic links resolved); nullopt when it cannot be found.
std::optional<std::filesystem::path> executable_dir();

// `name` in the directory of the running executable, as UTF-8 text; nullopt
// only when that directory cannot be found. Whether the file exists is not
// checked.
std::optional<std::string> program_beside_executable(std::string_view name);

}  // namespace lab_plv_desktop
