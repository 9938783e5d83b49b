/*
 * Tests the child-process runner by running small /bin/sh scripts and checking what comes back:
 * the arguments as received, both output streams, exit codes versus killing signals, and start
 * failures with their error codes. run_shell is the common path; it puts the script in front of
 * the arguments and turns a failed start into an exception. Other tests check that standard input
 * is at end-of-file and that the child gets default signal handling and only the three standard
 * streams. The rest cover kill-and-reap on destruction, many threads starting children at once,
 * and stop_running_children. Because stop_running_children bars all later starts, its scenarios
 * run inside death-test child processes.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "child_process.hpp"
#include "temp_dir.hpp"

namespace lab_plv_desktop {

// googletest finds this overload by argument-dependent lookup, so a failed comparison of two
// ExitStatus values prints code and signal instead of a byte dump.
void PrintTo(const ExitStatus& status, std::ostream* out) {
  *out << "{code " << status.code << ", signal " << status.signal << "}";
}

namespace {
namespace fs = std::filesystem;
using testing::TempDir;

ChildOutput run_shell(const std::string& script, std::vector<std::string> arguments = {}) {
  // With "sh -c script sh a b", the word after the script becomes $0, so the caller's arguments
  // start at $1 and "$@" expands to exactly them. For example, {"x"} becomes {"-c", script, "sh",
  // "x"}.
  arguments.insert(arguments.begin(), {"-c", script, "sh"});
  std::error_code error;
  auto run = run_program("/bin/sh", arguments, error);
  // A failed start becomes an exception so the calling test stops at once, with the reason from
  // the error_code in the message.
  if (!run) throw std::runtime_error("cannot start /bin/sh: " + error.message());
  return std::move(*run);
}

// Signal 0 only probes. Any failure other than ESRCH, such as EPERM for a process owned by someone
// else, still counts as existing.
bool process_exists(pid_t pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

TEST(ChildProcess, ArgumentsArriveVerbatimAndBothStreamsAreCollected) {
  // The arguments cover an embedded space, both quote kinds, non-ASCII text, an empty string,
  // shell metacharacters and a leading dash. Each is printed followed by '|', so the empty one
  // shows as "||" in the expected text.
  auto run = run_shell(R"(printf '%s|' "$@"; printf 'to error' >&2)",
                       {"a b", "'single' \"double\"", "ünï 日本", "", "$(no expansion) *", "-i"});
  EXPECT_EQ(run.output, "a b|'single' \"double\"|ünï 日本||$(no expansion) *|-i|");
  EXPECT_EQ(run.error_output, "to error");
  // A normal exit with code 0 reports signal 0.
  EXPECT_EQ(run.status, (ExitStatus{0, 0}));
}

TEST(ChildProcess, AChildFillingBothPipesDoesNotStall) {
  // 1 MiB on each stream, error first: a reader that drained one stream to
  // its end before the other would wait forever on a child blocked on the
  // other, full pipe.
  auto run = run_shell("head -c 1048576 /dev/zero >&2; head -c 1048577 /dev/zero");
  // The two sizes differ by one byte, so swapped streams would fail the checks.
  EXPECT_EQ(run.error_output.size(), 1048576u);
  EXPECT_EQ(run.output.size(), 1048577u);
  EXPECT_TRUE(run.status.success());
}

TEST(ChildProcess, ExitStatusTellsExitCodesFromSignals) {
  struct Case {
    std::string script;
    ExitStatus status;
    bool success;
  };
  // $$ is the shell's own pid, so the kill cases end the child by a signal. Those report code -1
  // plus the signal number, while exit 255 stays an exit code with signal 0.
  const std::vector<Case> cases{
      {"exit 0", {0, 0}, true},
      {"exit 1", {1, 0}, false},
      {"exit 255", {255, 0}, false},
      {"kill -TERM $$", {-1, SIGTERM}, false},
      {"kill -KILL $$", {-1, SIGKILL}, false},
  };
  for (const Case& c : cases) {
    auto run = run_shell(c.script);
    EXPECT_EQ(run.status, c.status) << c.script;
    EXPECT_EQ(run.status.success(), c.success) << c.script;
  }
}

TEST(ChildProcess, StandardInputIsAnEndedPipe) {
  // A child that reads its input must see end-of-file, not wait for a writer
  // or read the application's own input.
  auto run = run_shell("test -p /dev/stdin && echo pipe; cat; echo done");
  // "test -p" prints "pipe" only if stdin is a FIFO. cat returns at once on end-of-file, so "done"
  // follows directly.
  EXPECT_EQ(run.output, "pipe\ndone\n");
}

TEST(ChildProcess, ChildStartsWithDefaultSignalsAndOnlyTheThreeStreams) {
  // Ignored and blocked signals and descriptors without close-on-exec would
  // otherwise pass through exec into the child.
  struct sigaction ignore {}, previous {};
  ignore.sa_handler = SIG_IGN;
  // SIGTERM is ignored in the test process. The child must see the default action again for "kill
  // -TERM $$" to end it.
  ASSERT_EQ(::sigaction(SIGTERM, &ignore, &previous), 0);
  sigset_t blocked, previous_mask;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGINT);
  // SIGINT is blocked in this thread's mask. The child's mask must be cleared for "kill -INT $$"
  // to end it.
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &previous_mask), 0);
  int stray = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
  // Descriptors 0 to 2 are the standard streams, so only a number of 3 or more can show a leak.
  ASSERT_GE(stray, 3);

  // The stray descriptor's number arrives as $1. /proc/$$/fd lists the shell's own open
  // descriptors, so "leaked" is printed only if it was inherited.
  auto descriptors = run_shell(R"([ -e /proc/$$/fd/$1 ] && echo leaked; echo checked)", {std::to_string(stray)});
  auto terminated = run_shell("kill -TERM $$; echo survived");
  auto interrupted = run_shell("kill -INT $$; echo survived");

  ::close(stray);
  ::pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);
  ::sigaction(SIGTERM, &previous, nullptr);
  // The output is only "checked\n", so the "leaked" line never ran.
  EXPECT_EQ(descriptors.output, "checked\n");
  // "survived" is printed only if the signal did not end the shell. Streaming the output makes a
  // survivor visible in the failure message.
  EXPECT_EQ(terminated.status, (ExitStatus{-1, SIGTERM})) << terminated.output;
  EXPECT_EQ(interrupted.status, (ExitStatus{-1, SIGINT})) << interrupted.output;
}

TEST(ChildProcess, ProgramsThatCannotRunFailToStart) {
  TempDir dir;
  // The file is a valid script but has no execute permission bits.
  testing::write_file(dir / "not-executable", "#!/bin/sh\nexit 0\n");
  fs::create_directory(dir / "a-directory");
  struct Case {
    std::string program;
    std::errc error;
  };
  // A missing file gives ENOENT. Both a file without execute permission and a directory give
  // EACCES, as execve reports them.
  const std::vector<Case> cases{
      {(dir / "missing").native(), std::errc::no_such_file_or_directory},
      {(dir / "not-executable").native(), std::errc::permission_denied},
      {(dir / "a-directory").native(), std::errc::permission_denied},
      {"sh", std::errc::no_such_file_or_directory},  // a bare name is not looked up on PATH
  };
  for (const Case& c : cases) {
    std::error_code error;
    auto run = run_program(c.program, {}, error);
    // On failure run_program returns an empty result and reports the reason only through `error`.
    EXPECT_FALSE(run) << c.program;
    EXPECT_EQ(error, std::make_error_code(c.error)) << c.program << ": " << error.message();
  }
}

TEST(ChildProcess, DestroyingARunningChildKillsAndReapsIt) {
  std::error_code error;
  pid_t pid = -1;
  {
    // sleep 30 outlasts the test, so the child is still running when the scope ends.
    auto child = ChildProcess::start("/bin/sleep", {"30"}, error);
    ASSERT_TRUE(child) << error.message();
    // The pid is kept before the scope closes so it can be probed after the destructor ran.
    pid = child->pid();
    ASSERT_TRUE(process_exists(pid));
  }
  // A zombie would still answer kill(pid, 0): ESRCH means killed and reaped.
  EXPECT_FALSE(process_exists(pid));
}

TEST(ChildProcess, ManyThreadsRunChildrenAtOnce) {
  std::vector<std::thread> threads;
  // Each thread appends only to its own element. The vector is sized before any thread starts and
  // is never resized, so the threads need no lock.
  std::vector<std::string> outputs(8);
  for (std::size_t t = 0; t < outputs.size(); ++t) {
    threads.emplace_back([&outputs, t] {
      // Eight threads each run ten children one after another, so up to eight starts overlap. For
      // t = 3, the output is "3." ten times.
      for (int i = 0; i < 10; ++i) outputs[t] += run_shell(R"(printf '%s.' "$1")", {std::to_string(t)}).output;
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (std::size_t t = 0; t < outputs.size(); ++t) {
    std::string expected;
    for (int i = 0; i < 10; ++i) expected += std::to_string(t) + ".";
    EXPECT_EQ(outputs[t], expected);
  }
}

// stop_running_children() bars every later start in the process, so it runs
// in a child process of the test.
class StopRunningChildren : public ::testing::Test {
 protected:
  // The "threadsafe" death-test style re-runs the test binary for the death test instead of
  // forking the current state, which suits the extra threads these scenarios create.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(StopRunningChildren, EndsWaitedChildrenWithTermThenKillAndBarsNewOnes) {
  // The scenario runs only inside the death-test child. It reports through stderr because
  // EXPECT_EXIT matches its pattern against the child's stderr.
  auto scenario = [] {
    std::error_code error;
    auto polite = ChildProcess::start("/bin/sleep", {"30"}, error);
    // Ignored signals survive exec: this sleep ignores SIGTERM.
    auto stubborn = ChildProcess::start("/bin/sh", {"-c", "trap '' TERM; exec /bin/sleep 30"}, error);
    // _Exit(2) ends the child at once, and code 2 fails ExitedWithCode(0).
    if (!polite || !stubborn) std::_Exit(2);
    pid_t stubborn_pid = stubborn->pid();
    ExitStatus polite_status, stubborn_status;
    // Each child is waited for on its own thread, so both waits are in progress when
    // stop_running_children is called.
    std::thread polite_waiter([&] { polite_status = polite->wait_with_output().status; });
    std::thread stubborn_waiter([&] { stubborn_status = stubborn->wait_with_output().status; });
    // Let the shell install its trap and exec before it is asked to stop.
    for (int i = 0; i < 500; ++i) {
      char target[64] = {};
      std::string exe = "/proc/" + std::to_string(stubborn_pid) + "/exe";
      // readlink does not add a terminator, so the returned length bounds the string, and the
      // buffer keeps one spare byte.
      ssize_t length = ::readlink(exe.c_str(), target, sizeof target - 1);
      if (length > 0 && std::string(target, static_cast<std::size_t>(length)).find("sleep") != std::string::npos) {
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    // The polite sleep is expected to die of SIGTERM. The stubborn one ignores it and is expected
    // to get SIGKILL once the 200 ms grace has passed.
    stop_running_children(std::chrono::milliseconds(200));
    polite_waiter.join();
    stubborn_waiter.join();
    // A start after stop_running_children is expected to be refused with operation_canceled.
    auto later = ChildProcess::start("/bin/true", {}, error);
    std::fprintf(stderr, "polite signal %d, stubborn signal %d, later start %s, %s\n", polite_status.signal,
                 stubborn_status.signal, later ? "ran" : "refused",
                 error == std::errc::operation_canceled ? "canceled" : error.message().c_str());
    // The scenario must exit, not return, for EXPECT_EXIT to accept it.
    std::exit(0);
  };
  // On Linux, SIGTERM is 15 and SIGKILL is 9.
  EXPECT_EXIT(scenario(), ::testing::ExitedWithCode(0),
              "polite signal 15, stubborn signal 9, later start refused, canceled");
}

TEST_F(StopRunningChildren, ReapsChildrenNobodyWaitsFor) {
  auto scenario = [] {
    std::error_code error;
    // Nobody calls wait_with_output on this child, so only stop_running_children can reap it. A
    // zombie would still answer kill(pid, 0) and print "still there".
    auto child = ChildProcess::start("/bin/sleep", {"30"}, error);
    if (!child) std::_Exit(2);
    pid_t pid = child->pid();
    stop_running_children();
    std::fprintf(stderr, "after stop: %s\n", process_exists(pid) ? "still there" : "gone");
    std::exit(0);
  };
  EXPECT_EXIT(scenario(), ::testing::ExitedWithCode(0), "after stop: gone");
}

}  // namespace
}  // namespace lab_plv_desktop
