// The page's host operations: the HTTP client against a loopback server and the
// file-system operations in a temporary data directory, each within its scope.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "data_paths.hpp"
#include "host_operations.hpp"
#include "loopback_http_server.hpp"
#include "temp_dir.hpp"

namespace lab_plv_desktop {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::LoopbackHttpServer;
using testing::ScriptedResponse;

std::string origin_of(const LoopbackHttpServer& server) {
  std::string url = server.url("/");
  // The server's URL for "/" ends with a slash. Dropping it leaves scheme, host and port, which is
  // passed as the first argument of http_fetch.
  return url.substr(0, url.size() - 1);
}

json fetch(const LoopbackHttpServer& server, json request) {
  return http_fetch(origin_of(server), request);
}

// Returns the HostError message, or "(allowed)" when nothing was thrown, so a wrongly allowed URL
// shows up in the failure output.
std::string refusal(const LoopbackHttpServer& server, json request) {
  try {
    http_fetch(origin_of(server), request);
  } catch (const HostError& error) {
    return error.message;
  }
  return "(allowed)";
}

TEST(HttpFetch, PostsTheBodyAndReturnsStatusHeadersAndText) {
  LoopbackHttpServer server;
  server.respond("/api/transcriptions",
                 ScriptedResponse::with_body(201, R"({"transcription_url":"https://x/t.srt"})", "application/json"));
  json response = fetch(server, {{"url", server.url("/api/transcriptions")},
                                 {"method", "POST"},
                                 {"headers", {{"Content-Type", "text/plain"}}},
                                 {"body", "1\n00:00:00,000 --> 00:00:01,000\nHi\n\n"}});
  EXPECT_EQ(response["status"], 201);
  // The test expects header names in the reply to be lower-cased.
  EXPECT_EQ(response["headers"]["content-type"], "application/json");
  EXPECT_EQ(response["body"], R"({"transcription_url":"https://x/t.srt"})");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].method, "POST");
  EXPECT_EQ(server.requests()[0].body, "1\n00:00:00,000 --> 00:00:01,000\nHi\n\n");
  // The header is looked up in lower case although it was sent as Content-Type.
  EXPECT_EQ(server.requests()[0].header("content-type"), "text/plain");
}

TEST(HttpFetch, RefusesAddressesOutsideTheScopeBeforeSendingAnything) {
  LoopbackHttpServer server;
  // "/apix" shares the "/api" prefix but is not under "/api/", and the test expects it refused.
  const std::string outside = server.url("/apix");
  EXPECT_EQ(refusal(server, {{"url", outside}}), "url not allowed on the configured scope: " + outside);
  EXPECT_EQ(refusal(server, {{"url", "https://example.com/api/x"}}),
            "url not allowed on the configured scope: https://example.com/api/x");
  // Both refusals happen before any connection, so the server recorded nothing.
  EXPECT_TRUE(server.requests().empty());
}

TEST(HttpFetch, FollowsRedirectsOnlyWithinTheScope) {
  LoopbackHttpServer server;
  server.respond("/api/old", ScriptedResponse::redirect(302, "/api/new"));
  server.respond("/api/new", ScriptedResponse::with_body(200, "moved here"));
  // The target is another loopback host, outside the scope.
  server.respond("/api/away", ScriptedResponse::redirect(307, "http://127.0.0.2:9/api/x"));
  // The target has the same origin but a path outside "/api/".
  server.respond("/api/up", ScriptedResponse::redirect(301, "/private"));
  EXPECT_EQ(fetch(server, {{"url", server.url("/api/old")}})["body"], "moved here");
  EXPECT_EQ(refusal(server, {{"url", server.url("/api/away")}}),
            "url not allowed on the configured scope: http://127.0.0.2:9/api/x");
  // Only the prefix is checked, since the message carries the absolute URL with the server's port.
  EXPECT_EQ(refusal(server, {{"url", server.url("/api/up")}}).rfind("url not allowed on the configured scope: ", 0), 0u);
  // The refused redirect target was never requested.
  for (const auto& request : server.requests()) EXPECT_NE(request.path, "/private");
}

TEST(HttpFetch, ConnectionFailureIsAnErrorNotAReply) {
  std::string origin;
  {
    LoopbackHttpServer closed;
    // The server is destroyed at the end of this block, so nothing listens on the saved origin
    // when the fetch runs.
    origin = origin_of(closed);
  }
  try {
    http_fetch(origin, {{"url", origin + "/api/x"}});
    // Reached only if http_fetch returned instead of throwing.
    FAIL() << "expected a failure";
  } catch (const HostError& error) {
    EXPECT_EQ(error.message.rfind("http request failed: ", 0), 0u) << error.message;
  }
}

// Runs host operations through the dispatcher, as the page's calls arrive.
struct FileOperations : ::testing::Test {
  testing::TempDir home;
  // HOME is a fresh temporary directory and XDG_DATA_HOME is unset, so the app data directory
  // lands under the temporary home.
  testing::ScopedEnv home_env{"HOME", home.path().string()};
  testing::ScopedEnv xdg_env{"XDG_DATA_HOME", std::nullopt};
  AppHandle handle{"com.ondacast.parlevo", nullptr};
  // A single worker runs the dispatched operations.
  TaskPool pool{1};
  std::shared_ptr<FileSystemScope> scope = std::make_shared<FileSystemScope>();
  // The fixture expects app.getName and app.getVersion to return the first two strings.
  HostOperations operations{pool, scope, {"Parlevo", "0.0.4", "test", "http://127.0.0.1:1"}};
  fs::path data;

  void SetUp() override {
    // The data directory must exist before any file operation, and its resolved path is kept in
    // `data`.
    ASSERT_TRUE(create_app_data_dir(handle));
    data = *app_data_dir(handle);
  }

  // {ok, value} of one call.
  std::pair<bool, json> call(const std::string& name, json args) {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<Reply> reply;
    // The reply may come from the pool's thread, so it is written under the mutex and announced
    // through the condition variable.
    Request request{"host:" + name, std::move(args), [&](Reply r) {
                      std::lock_guard lock(mutex);
                      reply = std::move(r);
                      done.notify_all();
                    }};
    // dispatch returns whether a host operation of that name exists. The wait below relies on it
    // having accepted the request.
    EXPECT_TRUE(operations.dispatch(handle, request)) << name;
    std::unique_lock lock(mutex);
    // The wait is needed because the callback captures locals by reference, so it must have run
    // before call returns.
    done.wait(lock, [&] { return reply.has_value(); });
    return {reply->ok, json::parse(reply->json_text)};
  }
};

TEST_F(FileOperations, WorkDirectlyInsideTheDataDirectory) {
  const std::string file = (data / "notes.txt").string();
  // A successful write answers with JSON null.
  EXPECT_EQ(call("fs.writeFile", {{"path", file}, {"contents", "héllo"}}), std::make_pair(true, json(nullptr)));
  EXPECT_EQ(call("fs.readTextFile", {{"path", file}}), std::make_pair(true, json("héllo")));
  // readBinaryFile returns the stored bytes as numbers. "é" takes the two UTF-8 bytes 195 and 169,
  // so five characters give six numbers.
  EXPECT_EQ(call("fs.readBinaryFile", {{"path", file}}).second, json({104, 195, 169, 108, 108, 111}));
  EXPECT_EQ(call("fs.exists", {{"path", file}}), std::make_pair(true, json(true)));
  const std::string copy = (data / "copy.txt").string();
  EXPECT_TRUE(call("fs.copyFile", {{"from", file}, {"to", copy}}).first);
  const std::string moved = (data / "moved.txt").string();
  EXPECT_TRUE(call("fs.renameFile", {{"from", copy}, {"to", moved}}).first);
  EXPECT_TRUE(call("fs.removeFile", {{"path", moved}}).first);
  EXPECT_EQ(call("fs.exists", {{"path", moved}}), std::make_pair(true, json(false)));
  // Contents given as an array of numbers are written as raw bytes, so 0 and 255 become "\0\xff".
  EXPECT_EQ(call("fs.writeFile", {{"path", file}, {"contents", json::array({0, 255})}}).first, true);
  EXPECT_EQ(testing::read_file(file), std::string("\0\xff", 2));
}

TEST_F(FileOperations, RefuseEverythingElseWithTheExactText) {
  testing::write_file(home / "secret", "s");
  fs::create_directories(data / "sub");
  fs::create_symlink(home / "secret", data / "link");
  // Refused cases: a file outside the data directory, a subdirectory, a hidden name, a symlink
  // leading out, a ".." path, listing the data directory itself, and a relative path.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"fs.readTextFile", (home / "secret").string()},
      {"fs.readTextFile", (data / "sub" / "x").string()},
      {"fs.readTextFile", (data / ".hidden").string()},
      {"fs.readTextFile", (data / "link").string()},
      {"fs.writeFile", (data / ".." / "evil").string()},
      {"fs.readDir", data.string()},
      {"fs.exists", "relative.txt"},
  };
  for (const auto& [operation, path] : cases) {
    // Each call carries both a path and contents so the same arguments fit reads and writes. The
    // refusal text must repeat the path exactly as given.
    EXPECT_EQ(call(operation, {{"path", path}, {"contents", "x"}}),
              std::make_pair(false, json("path not allowed on the configured scope: " + path)))
        << operation << " " << path;
  }
  // The refused calls changed nothing: the secret is intact and no "evil" file exists beside the
  // data directory.
  EXPECT_EQ(testing::read_file(home / "secret"), "s");
  EXPECT_FALSE(fs::exists(data.parent_path() / "evil"));
}

TEST_F(FileOperations, APickedFolderJoinsTheScope) {
  fs::create_directories(home / "Podcasts");
  testing::write_file(home / "Podcasts" / "ep.txt", "episode");
  // Before the folder is picked, the same file is refused.
  EXPECT_FALSE(call("fs.readTextFile", {{"path", (home / "Podcasts" / "ep.txt").string()}}).first);
  // The operations hold the same shared scope object, so a folder added here is visible to the
  // next call.
  scope->add_picked(home / "Podcasts");
  EXPECT_EQ(call("fs.readTextFile", {{"path", (home / "Podcasts" / "ep.txt").string()}}),
            std::make_pair(true, json("episode")));
  auto listing = call("fs.readDir", {{"path", (home / "Podcasts").string()}});
  ASSERT_TRUE(listing.first);
  // Listing a picked folder is allowed, unlike listing the data directory. Each entry has the four
  // fields shown.
  EXPECT_EQ(listing.second, json::parse(R"([{"isDirectory":false,"isFile":true,"isSymlink":false,"name":"ep.txt"}])"));
}

TEST_F(FileOperations, ApplicationInformationAndUnknownNames) {
  EXPECT_EQ(call("app.getName", json::object()), std::make_pair(true, json("Parlevo")));
  EXPECT_EQ(call("app.getVersion", json::object()), std::make_pair(true, json("0.0.4")));
  Request other{"host:window.setTitle", json::object(), [](Reply) {}};
  // A name in a refused group has no operation at all, so dispatch returns false and never calls
  // back.
  EXPECT_FALSE(operations.dispatch(handle, other)) << "refused groups have no operation at all";
  Request command{"init_model", json::object(), [](Reply) {}};
  // A name without the "host:" prefix is not handled by the host operations.
  EXPECT_FALSE(operations.dispatch(handle, command));
}

}  // namespace
}  // namespace lab_plv_desktop

namespace lab_plv_desktop {
namespace {

// EventLog stores each emitted event as {event, parsed payload} under a lock and wakes waiters,
// since events arrive from other threads.
class EventLog : public EventSink {
 public:
  void emit(std::string_view event, std::string payload_json) override {
    std::lock_guard lock(mutex_);
    events_.push_back({{"event", std::string(event)}, {"payload", nlohmann::json::parse(payload_json)}});
    changed_.notify_all();
  }
  nlohmann::json wait_for_one() {
    std::unique_lock lock(mutex_);
    // Waits at most 20 s. On timeout it returns a null JSON value, so the checks that follow fail
    // instead of hanging.
    changed_.wait_for(lock, std::chrono::seconds(20), [&] { return !events_.empty(); });
    return events_.empty() ? nlohmann::json() : events_.front();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<nlohmann::json> events_;
};

TEST_F(FileOperations, TheConverterRunsWithAnyArgumentsAndNothingElseRuns) {
  // "binaries/ffmpeg" is the allowed program name. Execute answers with the exit code and the
  // captured stdout.
  auto version = call("shell.execute", {{"program", "binaries/ffmpeg"}, {"args", {"-hide_banner", "-version"}}});
  ASSERT_TRUE(version.first) << version.second;
  EXPECT_EQ(version.second["code"], 0);
  EXPECT_NE(version.second["stdout"].get<std::string>().find("ffmpeg version"), std::string::npos);
  // A bare name, an absolute path, another program and a path through ".." must each be refused
  // with the exact message.
  for (const char* program : {"ffmpeg", "/usr/bin/ffmpeg", "sh", "binaries/../ffmpeg"}) {
    EXPECT_EQ(call("shell.spawn", {{"program", program}}),
              std::make_pair(false, json(std::string("program not allowed on the configured shell scope: ") + program)));
  }
}

TEST_F(FileOperations, ASpawnedConverterTakesInputAndCanBeStopped) {
  auto log = std::make_shared<EventLog>();
  // The handle is replaced so that events of the spawned program reach the log.
  handle = AppHandle("com.ondacast.parlevo", log);
  // Reads raw samples from its input until stopped.
  auto spawned = call("shell.spawn", {{"program", "binaries/ffmpeg"},
                                      {"args", {"-loglevel", "error", "-f", "f32le", "-ar", "16000", "-ac", "1", "-i",
                                                "pipe:0", "-f", "null", "-"}}});
  ASSERT_TRUE(spawned.first) << spawned.second;
  const json id = spawned.second;
  // 64000 zero bytes are 16000 32-bit floats, which is one second of silence at 16 kHz.
  EXPECT_TRUE(call("shell.write", {{"id", id}, {"data", std::string(64000, '\0')}}).first);
  EXPECT_TRUE(call("shell.kill", {{"id", id}}).first);
  // The termination event comes asynchronously after the kill, hence the wait.
  json ended = log->wait_for_one();
  EXPECT_EQ(ended["event"], "shell:terminated");
  EXPECT_EQ(ended["payload"]["id"], id);
  EXPECT_EQ(ended["payload"]["signal"], 9);
  // Once the program has ended, its id is expected to be unknown.
  EXPECT_FALSE(call("shell.write", {{"id", id}, {"data", "x"}}).first) << "a stopped program is gone";
}

}  // namespace
}  // namespace lab_plv_desktop
