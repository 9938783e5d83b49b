// Model download throughput and memory: a 150 MiB body from a loopback server,
// fetched by download_model and by the curl command line tool ("curl -o").
// Prints figures only; the exit status says nothing about speed.
//
//   parlevo_download_bench [repetitions]   (default 3; the best run counts)
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "loopback_http_server.hpp"
#include "model_download.hpp"
#include "process_memory.hpp"
#include "temp_dir.hpp"

// posix_spawnp below passes this process's environment on to the child.
extern char** environ;

namespace {

using namespace lab_plv_desktop;
using Clock = std::chrono::steady_clock;

// 150 blocks of 1 MiB make the 150 MiB body. body_mib equals block_count because each block is one
// MiB, and it serves as the numerator of every MiB/s figure.
constexpr std::size_t block_size = 1024 * 1024;
constexpr std::size_t block_count = 150;
constexpr double body_mib = static_cast<double>(block_count);

using bench::reset_peak_rss;

// A /proc/self/status field in KiB ("VmRSS", "VmHWM"); -1 when unreadable.
long status_kib(const char* field) {
  long long bytes = bench::status_bytes(field);
  // Kept as -1 explicitly, because integer division would turn -1 bytes into 0 KiB.
  return bytes < 0 ? -1 : static_cast<long>(bytes / 1024);
}

// Runs `argv` with its standard output discarded and waits; true on exit status 0.
bool run(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  // posix_spawnp takes non-const pointers. The strings in `argv` outlive the call, and the array
  // needs the null terminator added next.
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Only standard output is discarded, so curl's error text still reaches the terminal.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  // The p variant searches PATH, so plain "curl" resolves.
  int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  // A child ended by a signal counts as failure.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool fsync_file(const std::string& path) {
  // Reopening curl's output and syncing it lets the curl time include the flush to disk, as the
  // download_model line's label says it does.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool synced = ::fsync(fd) == 0;
  ::close(fd);
  return synced;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  // atoi gives 0 for text that is not a number, so "abc" still makes one run.
  int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;

  testing::LoopbackHttpServer server;
  std::string block(block_size, '\0');
  // Byte i is (i * 131 + 7) mod 256, so byte 0 is 7 and byte 1 is 138.
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 131 + 7) & 0xFF);
  testing::ScriptedResponse response;
  testing::BodyChunk chunk;
  chunk.bytes = block;
  // The server repeats one 1 MiB block instead of holding 150 MiB.
  chunk.repeat = block_count;
  response.body.push_back(std::move(chunk));
  server.respond("/models/ggml-base.bin", response);
  const std::string url = server.url("/models/ggml-base.bin");

  testing::TempDir dir;
  const std::string ours_path = (dir / "ggml-base.bin").string();
  const std::string curl_path = (dir / "curl-output.bin").string();
  bool have_curl = run({"curl", "--version"});

  // A large start value lets the first run's time become the best.
  double best_ours = 1e9;
  double best_curl = 1e9;
  double best_curl_synced = 1e9;
  std::vector<long> growth_kib;
  int events = 0;
  bool peak_resettable = true;
  for (int round = 0; round < repetitions; ++round) {
    long rss_before = status_kib("VmRSS");
    // reset_peak_rss() is the left operand, so it runs every round even after an earlier failure.
    peak_resettable = reset_peak_rss() && peak_resettable;
    // Reset per round, so the printed count is from the last run.
    events = 0;
    auto start = Clock::now();
    auto outcome = download_model(ours_path, "base", [&](std::int8_t) { ++events; }, url);
    double ours = seconds_since(start);
    // Peak minus the RSS before the download. Without a peak reset, this includes earlier rounds'
    // peaks.
    long growth = status_kib("VmHWM") - rss_before;
    if (!outcome) {
      std::printf("download_model failed: %s\n", outcome.error().message.c_str());
      return 1;
    }
    // Removed so each round downloads to a fresh path.
    std::filesystem::remove(ours_path);
    best_ours = std::min(best_ours, ours);
    growth_kib.push_back(growth);

    if (have_curl) {
      start = Clock::now();
      bool fetched = run({"curl", "-s", "-o", curl_path, url});
      double plain = seconds_since(start);
      // with_sync is measured from the same start, so it covers the fetch plus the flush.
      bool synced = fetched && fsync_file(curl_path);
      double with_sync = seconds_since(start);
      std::filesystem::remove(curl_path);
      if (!fetched || !synced) {
        std::printf("curl -o failed\n");
        // Drops curl for later rounds; the summary then reports no baseline.
        have_curl = false;
      } else {
        best_curl = std::min(best_curl, plain);
        best_curl_synced = std::min(best_curl_synced, with_sync);
      }
    }
  }

  std::printf("body: %.0f MiB from %s, best of %d runs\n", body_mib, url.c_str(), repetitions);
  std::printf("download_model (with fsync):  %7.3f s  %8.1f MiB/s  %d progress events\n", best_ours,
              body_mib / best_ours, events);
  if (have_curl) {
    std::printf("curl -o:                      %7.3f s  %8.1f MiB/s\n", best_curl, body_mib / best_curl);
    std::printf("curl -o, then fsync:          %7.3f s  %8.1f MiB/s\n", best_curl_synced,
                body_mib / best_curl_synced);
    // Both tools fetch the same body, so the ratio of curl's time to ours is our throughput over
    // curl's: above 1, download_model is faster.
    std::printf("throughput ratio ours/curl -o:          %.2f\n", best_curl / best_ours);
    std::printf("throughput ratio ours/(curl -o + fsync): %.2f\n", best_curl_synced / best_ours);
  } else {
    std::printf("curl: not available, no baseline\n");
  }
  // The first run also pays for loading libcurl's TLS and resolver state.
  std::printf("RSS growth during download_model (peak - before), per run:");
  for (long kib : growth_kib) std::printf(" %ld KiB", kib);
  std::printf("%s\n", peak_resettable ? "" : " (peak not resettable: includes earlier peaks)");
  return 0;
}
