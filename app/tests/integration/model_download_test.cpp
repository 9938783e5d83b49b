// Model download against a real loopback HTTP server: progress events, what
// reaches the disk on success and on every kind of failure, killed and
// overlapping downloads.
#include <fcntl.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "data_paths.hpp"
#include "loopback_http_server.hpp"
#include "model_download.hpp"
#include "temp_dir.hpp"

namespace lab_plv_desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::BodyChunk;
using testing::BodyFraming;
using testing::LoopbackHttpServer;
using testing::ScopedEnv;
using testing::ScriptedResponse;
using testing::TempDir;

constexpr const char* kModelUrlPath = "/models/ggml-base.bin";

// RecordingSink keeps each event as "<name> <payload>". The lock covers emits and events() from
// different threads.
class RecordingSink : public EventSink {
 public:
  void emit(std::string_view event, std::string payload_json) override {
    std::lock_guard guard(mutex_);
    events_.push_back(std::string(event) + " " + payload_json);
  }
  std::vector<std::string> events() const {
    std::lock_guard guard(mutex_);
    return events_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> events_;
};

// Every emit throws, standing in for a window that is gone.
class ThrowingSink : public EventSink {
 public:
  void emit(std::string_view, std::string) override { throw std::runtime_error("window gone"); }
};

// Deterministic bytes that differ between pieces, so a reordered or doubled
// piece shows in the file.
std::string piece(std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  // Byte i is (i*31 + seed*7 + 1) mod 256. Seed 0 starts 1, 32, 63 and seed 1 starts 8, 39, 70.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 31 + seed * 7 + 1) & 0xFF);
  return bytes;
}

// Polls every millisecond. It returns false once `limit` (10 s by default) has passed without the
// condition holding.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// "<model path>.<uuid>.part" files beside the model path.
std::vector<fs::path> part_files(const fs::path& model_path) {
  std::vector<fs::path> found;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(model_path.parent_path(), error)) {
    std::string name = entry.path().filename().string();
    // Matches "ggml-base.bin.<x>.part" for model "ggml-base.bin". The lock file does not end in
    // ".part".
    if (name.starts_with(model_path.filename().string() + ".") && name.ends_with(".part")) found.push_back(entry.path());
  }
  return found;
}

std::uintmax_t part_file_size(const fs::path& model_path) {
  auto parts = part_files(model_path);
  std::error_code error;
  // Gives 0 when there is no part file or more than one, so a gate waiting on it keeps waiting.
  return parts.size() == 1 ? fs::file_size(parts[0], error) : 0;
}

// Everything in `dir` except the models' lock files, which stay by design.
std::vector<std::string> directory_entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    std::string name = entry.path().filename().string();
    // Names are sorted so the result compares equal regardless of directory order.
    if (!name.ends_with(".bin.lock")) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Body pieces of which each is sent only once the previous ones are in the
// ".part" file, so that every piece reaches the download as a chunk of its own.
std::vector<BodyChunk> gated_body(const fs::path& model_path, const std::vector<std::string>& pieces) {
  std::vector<BodyChunk> body;
  std::uintmax_t before = 0;
  for (const auto& bytes : pieces) {
    BodyChunk chunk{bytes};
    // The first piece goes out at once. Each later piece waits until the part file holds every
    // byte before it. For pieces of 8 and 248 bytes, the second waits for 8 bytes on disk. After
    // wait_until's 10 s limit it is sent anyway.
    if (before > 0) {
      chunk.before_send = [model_path, before] {
        wait_until([&] { return part_file_size(model_path) >= before; });
      };
    }
    before += bytes.size();
    body.push_back(std::move(chunk));
  }
  return body;
}

// Builds the expected event lines, for example: model_download
// {"model_type":"base","progress":33}.
std::vector<std::string> progress_events(std::string_view model_type, const std::vector<int>& percents) {
  std::vector<std::string> events;
  for (int percent : percents) {
    events.push_back(R"(model_download {"model_type":")" + std::string(model_type) + R"(","progress":)" +
                     std::to_string(percent) + "}");
  }
  return events;
}

// A forked child; killed and reaped on destruction if still running.
class ForkedChild {
 public:
  // Runs `body` in a child process, which exits 0 when it returns true.
  explicit ForkedChild(const std::function<bool()>& body) {
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    // In the child, exceptions are swallowed and _exit skips atexit handlers and googletest's
    // teardown. The exit code is 0 only when body returned true.
    if (pid_ == 0) {
      bool ok = false;
      try {
        ok = body();
      } catch (...) {
      }
      ::_exit(ok ? 0 : 1);
    }
  }
  // A child not yet waited for is killed and reaped, so a failing test leaves no stray process.
  ~ForkedChild() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      wait();
    }
  }
  ForkedChild(const ForkedChild&) = delete;
  ForkedChild& operator=(const ForkedChild&) = delete;

  void kill() { ::kill(pid_, SIGKILL); }
  // The raw wait status.
  int wait() {
    int status = 0;
    // Retries when a signal interrupts waitpid.
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    // The pid is cleared so the destructor neither signals nor waits again.
    pid_ = -1;
    return status;
  }

 private:
  pid_t pid_ = -1;
};

struct ModelDownload : ::testing::Test {
  TempDir home;
  ScopedEnv home_env{"HOME", home.path().string()};
  ScopedEnv xdg_env{"XDG_DATA_HOME", std::nullopt};
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  AppHandle handle{"com.example.parlevo-test", sink};
  // This path follows from HOME with XDG_DATA_HOME unset.
  fs::path data_dir = home.path() / ".local/share/com.example.parlevo-test";
  fs::path model_path = data_dir / "ggml-base.bin";
  LoopbackHttpServer server;

  void SetUp() override { ASSERT_TRUE(create_app_data_dir(handle)); }

  std::string model_url() const { return server.url(kModelUrlPath); }
};

TEST_F(ModelDownload, ProgressEventsFollowEachChangeOfTheWholePercentage) {
  struct Case {
    const char* name;
    std::string model_type;
    BodyFraming framing;
    std::vector<std::size_t> pieces;
    std::vector<int> expected;
  };
  // The expected lists show whole percentages, truncated, emitted only when the value changes,
  // with 0 never emitted. For {8,248,256,512} of 1024 bytes: 8 gives 0 (no event), then 25, 50,
  // 100. For {100,50,50,9800} of 10000: 1, then 1 again (no event), 2, 100. Chunked and
  // until-close bodies have no total length, so they produce no events.
  const std::vector<Case> cases{
      {"three single bytes", "base", BodyFraming::content_length, {1, 1, 1}, {33, 66, 100}},
      {"first chunk below one percent", "base", BodyFraming::content_length, {8, 248, 256, 512}, {25, 50, 100}},
      {"truncated toward zero, type as sent", "small", BodyFraming::content_length, {1, 1, 1, 1, 1, 1, 1},
       {14, 28, 42, 57, 71, 85, 100}},
      {"several chunks inside one percent", "base", BodyFraming::content_length, {100, 50, 50, 9800}, {1, 2, 100}},
      {"one chunk", "base", BodyFraming::content_length, {5}, {100}},
      {"chunked, no length", "base", BodyFraming::chunked, {8, 248, 256, 512}, {}},
      {"until close, no length", "tiny", BodyFraming::until_close, {3, 4}, {}},
  };
  for (std::size_t index = 0; index < cases.size(); ++index) {
    const Case& c = cases[index];
    SCOPED_TRACE(c.name);
    auto sink = std::make_shared<RecordingSink>();
    AppHandle handle("com.example.parlevo-test", sink);
    // The model path depends on the model type as sent, for example "ggml-small.bin".
    fs::path path = data_dir / ("ggml-" + c.model_type + ".bin");
    std::vector<std::string> pieces;
    std::string body;
    for (std::size_t i = 0; i < c.pieces.size(); ++i) {
      pieces.push_back(piece(c.pieces[i], static_cast<unsigned>(i)));
      body += pieces.back();
    }
    ScriptedResponse response;
    response.framing = c.framing;
    // Gating delivers each piece as its own chunk, which keeps the percentages deterministic.
    response.body = gated_body(path, pieces);
    // Each case has its own URL path so earlier scripts do not interfere.
    std::string url_path = "/case/" + std::to_string(index);
    server.respond(url_path, response);

    auto outcome = init_model_download(handle, c.model_type, server.url(url_path));

    ASSERT_TRUE(outcome) << outcome.error().message;
    EXPECT_EQ(sink->events(), progress_events(c.model_type, c.expected));
    EXPECT_EQ(testing::read_file(path), body);
    // Only the model remains afterwards: no part file is left behind.
    EXPECT_EQ(directory_entries(data_dir), std::vector<std::string>{path.filename().string()});
    fs::remove(path);
  }
}

TEST_F(ModelDownload, AnythingAtTheModelPathCountsAsTheModelWithoutARequest) {
  struct Case {
    const char* name;
    std::function<void()> make;
  };
  // Anything at the model path counts as the model: a file, even an empty one, a directory, or a
  // symlink to a file.
  const std::vector<Case> cases{
      {"model file", [&] { testing::write_file(model_path, "a model"); }},
      {"empty file", [&] { testing::write_file(model_path, ""); }},
      {"directory", [&] { fs::create_directory(model_path); }},
      {"link to a file", [&] {
         testing::write_file(home / "elsewhere.bin", "linked");
         fs::create_symlink(home / "elsewhere.bin", model_path);
       }},
  };
  server.respond(kModelUrlPath, ScriptedResponse::with_body(200, "fresh model"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.make();
    auto before = fs::status(model_path);
    // Regular-file content is saved so it can be checked as unchanged.
    std::string content = fs::is_regular_file(model_path) ? testing::read_file(model_path) : "";

    auto outcome = init_model_download(handle, "base", model_url());

    ASSERT_TRUE(outcome) << outcome.error().message;
    // fs::status follows the symlink, so the link case compares the target's type.
    EXPECT_EQ(fs::status(model_path).type(), before.type());
    if (fs::is_regular_file(model_path)) EXPECT_EQ(testing::read_file(model_path), content);
    fs::remove(model_path);
  }
  // No case sent a request or emitted an event.
  EXPECT_EQ(server.requests().size(), 0u);
  EXPECT_TRUE(sink->events().empty());
}

TEST_F(ModelDownload, FailedTransfersLeaveNothingAtTheModelPath) {
  struct Case {
    const char* name;
    ScriptedResponse response;
    std::vector<int> events;
  };
  ScriptedResponse truncated;
  truncated.body = gated_body(model_path, {piece(250, 0), piece(250, 1)});
  truncated.declared_length = 1000;
  // 500 of 1000 declared bytes arrive in two gated pieces before the drop, which is why events 25
  // and 50 are expected before the failure.
  truncated.drop_after_body = true;
  ScriptedResponse chunked_dropped;
  chunked_dropped.framing = BodyFraming::chunked;
  chunked_dropped.body = gated_body(model_path, {piece(250, 0), piece(250, 1)});
  // The chunked body has no total length, so it emits no events and lacks its terminating chunk.
  chunked_dropped.drop_after_body = true;
  // Every failure gives the same message and leaves nothing in the data directory, not even a part
  // file. The cases are error statuses, empty 200 and 204 bodies, a redirect to a file: URL, a
  // redirect back to itself, and bodies cut short.
  const std::vector<Case> cases{
      {"404 with an HTML page",
       ScriptedResponse::with_body(404, "<html><body><h1>Not Found</h1></body></html>", "text/html"), {}},
      {"500 without a body", ScriptedResponse::with_body(500, ""), {}},
      {"200 with an empty body", ScriptedResponse::with_body(200, ""), {}},
      {"204 no content", ScriptedResponse::with_body(204, ""), {}},
      {"redirect to a file address", ScriptedResponse::redirect(302, "file:///etc/hostname"), {}},
      {"redirect loop", ScriptedResponse::redirect(302, kModelUrlPath), {}},
      {"body shorter than declared", truncated, {25, 50}},
      {"chunked body cut off", chunked_dropped, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto sink = std::make_shared<RecordingSink>();
    AppHandle handle("com.example.parlevo-test", sink);
    server.respond(kModelUrlPath, c.response);

    auto outcome = init_model_download(handle, "base", model_url());

    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().message, "failed to download model");
    EXPECT_EQ(sink->events(), progress_events("base", c.events));
    EXPECT_EQ(directory_entries(data_dir), std::vector<std::string>{});
  }
}

TEST_F(ModelDownload, RedirectsAreFollowedAndTheFinalResponseIsStored) {
  // The query string must survive the redirect, as the second request's target shows.
  ScriptedResponse moved = ScriptedResponse::redirect(302, "/storage/blob?id=1");
  server.respond(kModelUrlPath, moved);
  server.respond("/storage/blob", ScriptedResponse::with_body(200, "the model"));

  auto outcome = init_model_download(handle, "base", model_url());

  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_EQ(testing::read_file(model_path), "the model");
  // The whole small body arrives at once, so 100 is the only event.
  EXPECT_EQ(sink->events(), progress_events("base", {100}));
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, kModelUrlPath);
  EXPECT_EQ(requests[1].method, "GET");
  EXPECT_EQ(requests[1].target, "/storage/blob?id=1");
}

TEST_F(ModelDownload, UnreachableServerFailsBeforeCreatingAnything) {
  std::string url;
  {
    LoopbackHttpServer closed;
    url = closed.url(kModelUrlPath);
  }
  auto outcome = init_model_download(handle, "base", url);

  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message, "failed to download model");
  // Nothing is created, so the failed connection comes before any file is made.
  EXPECT_EQ(directory_entries(data_dir), std::vector<std::string>{});
}

TEST_F(ModelDownload, UnresolvableModelPathFailsWithoutARequest) {
  // HOME is made to contain bytes that are not valid UTF-8. The exact error text is expected, and
  // no request, so the path is resolved before anything is sent.
  ScopedEnv not_utf8{"HOME", (home.path() / "\xff\xfe").string()};
  auto outcome = init_model_download(handle, "base", model_url());

  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message, "Failed to convert into os string");
  EXPECT_EQ(server.requests().size(), 0u);
}

TEST_F(ModelDownload, AModelFileThatCannotBeCreatedFailsAfterTheRequest) {
  testing::write_file(home / "a file", "in the way");
  // Cases: a parent directory that does not exist, and a regular file where the parent directory
  // should be.
  const std::vector<std::pair<const char*, fs::path>> cases{
      {"missing directory", home / "absent" / "ggml-base.bin"},
      {"a file where the directory should be", home / "a file" / "ggml-base.bin"},
  };
  server.respond(kModelUrlPath, ScriptedResponse::with_body(200, "the model"));
  for (const auto& [name, path] : cases) {
    SCOPED_TRACE(name);
    std::vector<int> percents;
    std::size_t requests_before = server.requests().size();

    // download_model takes the model path, type, a progress callback and the URL directly, without
    // resolving the data directory.
    auto outcome = download_model(path.string(), "base", [&](std::int8_t p) { percents.push_back(p); }, model_url());

    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().message, "failed to create model file");
    // Exactly one request was sent, so file creation comes after the response starts.
    EXPECT_EQ(server.requests().size(), requests_before + 1);
    EXPECT_TRUE(percents.empty());
    // symlink_status makes even a dangling link count as something left behind.
    EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
  }
}

// Takes the file-permission overrides of root out of this thread's effective
// capabilities (capabilities are per thread on Linux), so that permission bits
// apply; gives them back on destruction. A no-op for an ordinary user.
class ScopedPermissionChecks {
 public:
  ScopedPermissionChecks() {
    // If capget fails, applied_ stays false and the destructor does nothing.
    if (syscall(SYS_capget, &header_, saved_) != 0) return;
    __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
    // All three capabilities are numbered below 32, so they sit in the first 32-bit word of the
    // set.
    reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER));
    applied_ = syscall(SYS_capset, &header_, reduced) == 0;
  }
  ~ScopedPermissionChecks() {
    if (applied_) syscall(SYS_capset, &header_, saved_);
  }
  ScopedPermissionChecks(const ScopedPermissionChecks&) = delete;
  ScopedPermissionChecks& operator=(const ScopedPermissionChecks&) = delete;

 private:
  // Version 3 uses two data words, 64 bits in all. Pid 0 means the calling thread.
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[2]{};
  bool applied_ = false;
};

TEST_F(ModelDownload, AReadOnlyDirectoryFailsAfterTheRequestWithoutEvents) {
  server.respond(kModelUrlPath, ScriptedResponse::with_body(200, "the model"));
  // The owner keeps read and search on the data directory but loses write.
  fs::permissions(data_dir, fs::perms::owner_read | fs::perms::owner_exec);
  ScopedPermissionChecks permission_checks;
  std::string probe = (data_dir / "probe").string();
  // If a probe file can still be created, the read-only case cannot be produced here, so the test
  // is skipped.
  int probe_fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (probe_fd >= 0) {
    ::close(probe_fd);
    ::unlink(probe.c_str());
    GTEST_SKIP() << "this process writes into read-only directories";
  }

  auto outcome = init_model_download(handle, "base", model_url());

  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message, "failed to create model file");
  EXPECT_EQ(server.request_count(kModelUrlPath), 1u);
  EXPECT_TRUE(sink->events().empty());
  // No part file was left either.
  EXPECT_EQ(directory_entries(data_dir), std::vector<std::string>{});
}

// Caps the size of every file this process writes (RLIMIT_FSIZE): a write
// past `bytes` fails with EFBIG instead of raising SIGXFSZ.
class ScopedFileSizeLimit {
 public:
  explicit ScopedFileSizeLimit(rlim_t bytes) {
    struct sigaction ignore {};
    // With SIGXFSZ ignored, a write past the limit fails with EFBIG instead of ending the process.
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, &previous_signal_);
    ::getrlimit(RLIMIT_FSIZE, &previous_limit_);
    rlimit limited = previous_limit_;
    // Only the soft limit changes. The hard limit is kept so the destructor can raise the soft one
    // again.
    limited.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limited);
  }
  ~ScopedFileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &previous_limit_);
    ::sigaction(SIGXFSZ, &previous_signal_, nullptr);
  }
  ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
  ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;

 private:
  struct sigaction previous_signal_ {};
  rlimit previous_limit_{};
};

TEST_F(ModelDownload, AWriteFailureFollowsTheEventOfItsChunkAndLeavesNothing) {
  ScriptedResponse response;
  // Three 1-byte chunks arrive each on its own.
  response.body = gated_body(model_path, {"a", "b", "c"});
  server.respond(kModelUrlPath, response);

  // Kept in an optional so the result can be made inside the limit's scope and checked after the
  // limit is lifted.
  std::optional<Result<void>> outcome;
  {
    ScopedFileSizeLimit two_bytes(2);  // the third chunk's write fails
    outcome.emplace(init_model_download(handle, "base", model_url()));
  }

  ASSERT_FALSE(*outcome);
  EXPECT_EQ(outcome->error().message, "failed to write model file");
  // The event for 100% is expected before the failing third write, and no model or part file is
  // left.
  EXPECT_EQ(sink->events(), progress_events("base", {33, 66, 100}));
  EXPECT_EQ(directory_entries(data_dir), std::vector<std::string>{});
}

TEST_F(ModelDownload, FailuresToEmitDoNotStopTheDownload) {
  // Every emit throws, yet the download must still finish and store the model.
  AppHandle deaf_handle("com.example.parlevo-test", std::make_shared<ThrowingSink>());
  ScriptedResponse response;
  response.body = gated_body(model_path, {"ab", "cd"});
  server.respond(kModelUrlPath, response);

  auto outcome = init_model_download(deaf_handle, "base", model_url());

  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_EQ(testing::read_file(model_path), "abcd");
}

TEST_F(ModelDownload, AThrowingProgressCallbackAbandonsTheDownloadAndRethrows) {
  server.respond(kModelUrlPath, ScriptedResponse::with_body(200, "abcd"));

  // The exception from the callback escapes download_model, and no partial file is left.
  EXPECT_THROW(
      (void)download_model(model_path.string(), "base", [](std::int8_t) { throw std::logic_error("bug"); }, model_url()),
      std::logic_error);
  EXPECT_EQ(directory_entries(data_dir), std::vector<std::string>{});
}

TEST_F(ModelDownload, AKilledDownloadLeavesNoModelAndTheNextOneSucceeds) {
  const std::string head = piece(64 * 1024, 1);
  ScriptedResponse slow;
  // 64 KiB arrive at once. The next 64 KiB wait 60 s, so the child is killed mid-transfer.
  slow.body = {BodyChunk{head}, BodyChunk{piece(64 * 1024, 2), 1, 60s}};
  server.respond(kModelUrlPath, slow);
  {
    std::string path = model_path.string();
    std::string url = model_url();
    // Runs the download in a forked child with an empty progress callback.
    ForkedChild child([&] { return download_model(path, "base", {}, url).ok(); });
    // Waits until the first 64 KiB are in the part file, so the kill surely hits a started
    // download.
    ASSERT_TRUE(wait_until([&] { return part_file_size(model_path) >= head.size(); }));
    child.kill();
    int status = child.wait();
    ASSERT_TRUE(WIFSIGNALED(status));
  }
  EXPECT_FALSE(fs::exists(model_path));
  // The killed run's part file stays behind, but no model appears.
  EXPECT_EQ(part_files(model_path).size(), 1u) << "the killed run's partial file";

  const std::string model = piece(100 * 1024, 3);
  server.respond(kModelUrlPath, ScriptedResponse::with_body(200, model));
  auto outcome = init_model_download(handle, "base", model_url());

  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_EQ(testing::read_file(model_path), model);
  // After the next successful download, only the model remains, so the leftover part file is gone
  // as well.
  EXPECT_EQ(directory_entries(data_dir), std::vector<std::string>{"ggml-base.bin"});
}

// The body of the first request is held back until `release` is set, so that
// a second download surely starts while the first is in flight.
ScriptedResponse held_response(const std::string& model, std::shared_ptr<std::atomic<bool>> release) {
  // The first half waits until `release` is set. The second half follows after 20 ms.
  ScriptedResponse response;
  BodyChunk first{model.substr(0, model.size() / 2)};
  first.before_send = [release] { wait_until([&] { return release->load(); }); };
  response.body = {std::move(first), BodyChunk{model.substr(model.size() / 2), 1, 20ms}};
  return response;
}

TEST_F(ModelDownload, OverlappingDownloadsInOneProcessFetchOnceAndBothSucceed) {
  const std::string model = piece(256 * 1024, 4);
  auto release = std::make_shared<std::atomic<bool>>(false);
  server.respond(kModelUrlPath, held_response(model, release));

  std::optional<Result<void>> first;
  std::optional<Result<void>> second;
  std::thread first_thread([&] { first.emplace(init_model_download(handle, "base", model_url())); });
  // The second download starts only after the first request has reached the server.
  ASSERT_TRUE(wait_until([&] { return server.request_count(kModelUrlPath) == 1; }));
  std::thread second_thread([&] { second.emplace(init_model_download(handle, "base", model_url())); });
  // Time for an unguarded second call to send its own request.
  std::this_thread::sleep_for(300ms);
  release->store(true);
  first_thread.join();
  second_thread.join();

  ASSERT_TRUE(*first) << first->error().message;
  ASSERT_TRUE(*second) << second->error().message;
  // A single request means the second call waited for the first and then found the model.
  EXPECT_EQ(server.request_count(kModelUrlPath), 1u);
  EXPECT_EQ(testing::read_file(model_path), model);
  EXPECT_EQ(directory_entries(data_dir), std::vector<std::string>{"ggml-base.bin"});
}

TEST_F(ModelDownload, OverlappingDownloadsInTwoProcessesFetchOnceAndBothSucceed) {
  const std::string model = piece(256 * 1024, 5);
  auto release = std::make_shared<std::atomic<bool>>(false);
  server.respond(kModelUrlPath, held_response(model, release));
  std::string path = model_path.string();
  std::string url = model_url();

  // The competing download runs in another process, so the lock on the model must work across
  // processes.
  ForkedChild child([&] { return download_model(path, "base", {}, url).ok(); });
  ASSERT_TRUE(wait_until([&] { return server.request_count(kModelUrlPath) == 1; }));
  // The parent's own call starts meanwhile, so it overlaps the child's held request.
  std::thread releaser([&] {
    std::this_thread::sleep_for(300ms);
    release->store(true);
  });
  auto outcome = download_model(path, "base", {}, url);
  releaser.join();
  // Reaps the child. Exit code 0 means its download also succeeded.
  int status = child.wait();

  ASSERT_TRUE(outcome) << outcome.error().message;
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(server.request_count(kModelUrlPath), 1u);
  EXPECT_EQ(testing::read_file(model_path), model);
  EXPECT_EQ(directory_entries(data_dir), std::vector<std::string>{"ggml-base.bin"});
}

}  // namespace
}  // namespace lab_plv_desktop
