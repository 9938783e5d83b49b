// The two commands through the real bridge: the pipeline with the real
// converter and a synthetic model, and the model download from a loopback server.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "bridge.hpp"
#include "commands.hpp"
#include "data_paths.hpp"
#include "loopback_http_server.hpp"
#include "model_download.hpp"
#include "temp_dir.hpp"

namespace lab_plv_desktop {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::ScopedEnv;
using testing::TempDir;

// Events and replies in one log, in the order the host would deliver them.
class PageLog : public EventSink {
 public:
  // Parses each payload so tests compare structured JSON; a payload that is not valid JSON makes
  // json::parse throw here.
  void emit(std::string_view event, std::string payload_json) override {
    push({{"event", std::string(event)}, {"payload", json::parse(payload_json)}});
  }
  // The callback captures this, so the log must outlive every reply; the fixture holds it in a
  // shared_ptr. Entries with a "reply" key are what until_reply waits for.
  ReplyFn reply_fn() {
    return [this](Reply reply) { push({{"reply", reply.ok}, {"value", json::parse(reply.json_text)}}); };
  }
  // Waits for the reply and returns everything logged up to it.
  std::vector<json> until_reply() {
    std::unique_lock lock(mutex_);
    // Waits at most 120 s and then returns the log as it stands, so a missing reply shows up as a
    // failed assertion instead of a hang; only the last entry is checked.
    changed_.wait_for(lock, std::chrono::seconds(120), [&] { return !log_.empty() && log_.back().contains("reply"); });
    return log_;
  }

 private:
  // Notifies while holding the lock, so until_reply sees each new entry whichever thread emits or
  // replies.
  void push(json entry) {
    std::lock_guard lock(mutex_);
    log_.push_back(std::move(entry));
    changed_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<json> log_;
};

struct Commands : ::testing::Test {
  void SetUp() override {
    // Runs after the field initialisers have pointed HOME at the temporary directory and cleared
    // XDG_DATA_HOME, so the data directory follows those values.
    ASSERT_TRUE(create_app_data_dir(handle));
    data_dir = *app_data_dir(handle);
    audio = (home / "episode one.mp3").string();
    // The single quotes keep the space in "episode one.mp3" inside one ffmpeg argument; this step
    // needs ffmpeg on PATH.
    std::string make_audio = "ffmpeg -loglevel error -y -f lavfi -i sine=frequency=300:duration=4 -ac 1 '" +
                             audio + "'";
    ASSERT_EQ(std::system(make_audio.c_str()), 0);
  }

  // Blocks until the reply; the returned log also holds every earlier entry logged on this
  // fixture's handle.
  std::vector<json> call(const std::string& command, json args) {
    dispatcher.dispatch(handle, Request{command, std::move(args), log->reply_fn()});
    return log->until_reply();
  }

  // Raw samples are looked for as .pcm files in the data directory; tests expect none to survive a
  // transcription, whether it succeeds or fails.
  std::vector<fs::path> leftover_pcm_files() const {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(data_dir)) {
      if (entry.path().extension() == ".pcm") found.push_back(entry.path());
    }
    return found;
  }

  // Member order matters: home must exist before home_env reads its path, and log before handle is
  // built from it.
  TempDir home;
  ScopedEnv home_env{"HOME", home.path().string()};
  ScopedEnv xdg_env{"XDG_DATA_HOME", std::nullopt};
  std::shared_ptr<PageLog> log = std::make_shared<PageLog>();
  AppHandle handle{"com.ondacast.parlevo", log};
  TaskPool pool{2};
  CommandDispatcher dispatcher{pool};
  fs::path data_dir;
  std::string audio;
  const fs::path models = PARLEVO_TEST_MODELS_DIR;

};

TEST_F(Commands, TranscribeStreamsLinesBeforeItsReplyAndLeavesNoRawSamples) {
  register_commands(dispatcher);
  // The synthetic model takes the file name that the "base" model type is loaded from.
  fs::copy_file(models / "ggml-micro.bin", data_dir / "ggml-base.bin");
  auto log = call("transcribe", {{"lang", "en"}, {"audio", audio}, {"modelType", "base"}});

  ASSERT_TRUE(log.back()["reply"].get<bool>()) << log.back().dump();
  const json& segments = log.back()["value"];
  ASSERT_TRUE(segments.is_array());
  ASSERT_FALSE(segments.empty());
  // N segments give N line events plus the reply, so N + 1 entries; a line arriving after the
  // reply would break this count.
  ASSERT_EQ(log.size(), segments.size() + 1) << "one line event per segment, all before the reply";
  for (std::size_t i = 0; i < segments.size(); ++i) {
    EXPECT_EQ(log[i]["event"], "transcription_line");
    ASSERT_EQ(log[i]["payload"].size(), 1u);
    std::string line = log[i]["payload"]["text"];
    std::string text = segments[i]["text"];
    // The reply text is the trimmed line, so it is a substring of the streamed one, e.g. " word"
    // contains "word".
    EXPECT_NE(line.find(text), std::string::npos) << "the reply holds the trimmed line";
    EXPECT_EQ(segments[i].size(), 3u);
  }
  EXPECT_TRUE(leftover_pcm_files().empty());
}

TEST_F(Commands, TranscribeFailuresReplyTheirStepsMessageAndLeaveNothing) {
  register_commands(dispatcher);
  struct Case {
    std::string name;
    std::string audio;
    std::string message;
  };
  // No model was copied in this test, so the first case fails at loading. The relative case names
  // a file that does exist under HOME, yet it must still fail.
  const std::vector<Case> cases{
      {"missing model", audio, "failed to load model"},
      {"audio that names no file", (home / "nothing.mp3").string(), "failed to decode mp3"},
      {"relative audio path", "episode one.mp3", "failed to decode mp3"},
  };
  for (const Case& c : cases) {
    // A separate log and handle per case keep one case's entries from satisfying another case's
    // wait.
    auto case_log = std::make_shared<PageLog>();
    AppHandle case_handle{"com.ondacast.parlevo", case_log};
    dispatcher.dispatch(case_handle, Request{"transcribe", {{"lang", "en"}, {"audio", c.audio}, {"modelType", "base"}},
                                             case_log->reply_fn()});
    auto entries = case_log->until_reply();
    ASSERT_EQ(entries.size(), 1u) << c.name << ": no line event on failure";
    EXPECT_EQ(entries[0], (json{{"reply", false}, {"value", {{"message", c.message}}}})) << c.name;
    EXPECT_TRUE(leftover_pcm_files().empty()) << c.name;
  }
}

TEST_F(Commands, InitModelDownloadsWithProgressEventsBeforeItsNullReply) {
  testing::LoopbackHttpServer server;
  // Serves a 1000-byte body; the file-size check below confirms all of it was written as
  // ggml-base.bin.
  server.respond("/models/ggml-base.bin",
                 testing::ScriptedResponse::with_body(200, std::string(1000, 'm')));
  // A local dispatcher registers only init_model, pointed at the loopback URL, and shares the
  // fixture's pool.
  CommandDispatcher local(pool);
  local.add("init_model", {"modelType"}, [&server](const AppHandle& h, std::vector<std::string> args) {
    return Reply::from(init_model_download(h, args[0], server.url("/models/ggml-base.bin")));
  });
  local.dispatch(handle, Request{"init_model", {{"modelType", "base"}}, log->reply_fn()});
  auto entries = log->until_reply();
  ASSERT_GE(entries.size(), 2u);
  EXPECT_EQ(entries.back(), (json{{"reply", true}, {"value", nullptr}}));
  // The last event before the reply must report progress 100, so completion is announced before
  // the null reply.
  EXPECT_EQ(entries[entries.size() - 2],
            (json{{"event", "model_download"}, {"payload", {{"model_type", "base"}, {"progress", 100}}}}));
  EXPECT_EQ(fs::file_size(data_dir / "ggml-base.bin"), 1000u);
}

}  // namespace
}  // namespace lab_plv_desktop
