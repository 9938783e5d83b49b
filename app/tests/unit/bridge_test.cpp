/*
 * Tests CommandDispatcher's argument extraction, exact error texts and reply ordering. Recorder
 * implements EventSink and hands out a reply callback that logs into the same vector, so events
 * and replies appear in arrival order. BridgeFixture registers two commands on a two-thread
 * TaskPool; call dispatches one request and waits until the newest log entry is a reply. The load
 * test and the two serialization tests stand alone, without the fixture.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "bridge.hpp"

namespace lab_plv_desktop {
namespace {

using nlohmann::json;

// Collects replies and events in one ordered log, as the host's queue does.
class Recorder : public EventSink {
 public:
  // Events are logged as "event <name> <json>" and replies as "ok <json>" or "error <json>", so
  // tests compare whole lines.
  void emit(std::string_view event, std::string payload_json) override {
    push("event " + std::string(event) + " " + payload_json);
  }
  // The lambda captures this, so the recorder must outlive every reply it is given.
  ReplyFn reply_fn() {
    return [this](Reply reply) { push(std::string(reply.ok ? "ok " : "error ") + reply.json_text); };
  }
  // Waits up to ten seconds for at least count entries and returns a copy either way. A timeout
  // then shows up as a short log in the assertion rather than a hang.
  std::vector<std::string> wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(10), [&] { return log_.size() >= count; });
    return log_;
  }

 private:
  void push(std::string entry) {
    std::lock_guard lock(mutex_);
    log_.push_back(std::move(entry));
    changed_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> log_;
};

struct BridgeFixture : ::testing::Test {
  // transcribe emits one event per argument before replying, which makes both argument order and
  // event-before-reply order observable. init_model always fails with the download-model error.
  BridgeFixture() {
    dispatcher.add("transcribe", {"lang", "audio", "modelType"},
                   [this](const AppHandle& handle, std::vector<std::string> args) {
                     for (const auto& arg : args) handle.emit("transcription_line", json{{"text", arg}});
                     received = args;
                     return Reply::from(Result<std::vector<Segment>>(std::vector<Segment>{}));
                   });
    dispatcher.add("init_model", {"modelType"}, [](const AppHandle&, std::vector<std::string>) {
      return Reply::from(Result<void>(AppError::build(error_messages::download_model)));
    });
  }

  // Notes the log size first, then waits past any events until the last entry is a reply. For
  // transcribe with three arguments: the first wait returns an event, so the loop waits for +2 and
  // +3, also events, then +4, which ends on "ok []".
  std::string call(const std::string& command, json args) {
    auto before = recorder->wait_for(0).size();
    dispatcher.dispatch(handle, Request{command, std::move(args), recorder->reply_fn()});
    auto log = recorder->wait_for(before + 1);
    while (log.back().rfind("event", 0) == 0) log = recorder->wait_for(log.size() + 1);
    return log.back();
  }

  // recorder and handle are declared before pool and dispatcher, so they are destroyed after them.
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
  AppHandle handle{"com.example.test", recorder};
  TaskPool pool{2};
  CommandDispatcher dispatcher{pool};
  std::vector<std::string> received;
};

TEST_F(BridgeFixture, BridgeErrorsAreExact) {
  struct Case {
    std::string command;
    json args;
    std::string reply;
  };
  // Command names must match exactly, including case and a trailing space. Required keys are
  // checked in declared order, and only the first failure is reported, naming the JSON type that
  // was found.
  const std::vector<Case> cases{
      {"Transcribe", json::object(), R"(error "command Transcribe not found")"},
      {"transcribe ", json::object(), R"(error "command transcribe  not found")"},
      {"", json::object(), R"(error "command  not found")"},
      {"transcribe", json::object(),
       R"(error "invalid args `lang` for command `transcribe`: command transcribe missing required key lang")"},
      {"transcribe", {{"lang", "en"}},
       R"(error "invalid args `audio` for command `transcribe`: command transcribe missing required key audio")"},
      {"transcribe", {{"lang", "en"}, {"audio", "/a.mp3"}},
       "error \"invalid args `modelType` for command `transcribe`: command transcribe missing required key "
       "modelType\""},
      // `lang` is examined first even when a later key is also wrong.
      {"transcribe", {{"lang", 1}, {"audio", nullptr}},
       "error \"invalid args `lang` for command `transcribe`: invalid type: integer `1`, expected a borrowed "
       "string\""},
      {"init_model", {{"modelType", nullptr}},
       R"(error "invalid args `modelType` for command `init_model`: invalid type: null, expected a borrowed string")"},
      {"init_model", {{"modelType", true}},
       "error \"invalid args `modelType` for command `init_model`: invalid type: boolean `true`, expected a "
       "borrowed string\""},
      {"init_model", {{"modelType", 2.5}},
       "error \"invalid args `modelType` for command `init_model`: invalid type: floating point `2.5`, expected "
       "a borrowed string\""},
      {"init_model", {{"modelType", json::array()}},
       R"(error "invalid args `modelType` for command `init_model`: invalid type: sequence, expected a borrowed string")"},
      {"init_model", {{"modelType", json::object()}},
       R"(error "invalid args `modelType` for command `init_model`: invalid type: map, expected a borrowed string")"},
      {"init_model", {{"ModelType", "base"}},
       "error \"invalid args `modelType` for command `init_model`: command init_model missing required key "
       "modelType\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(call(c.command, c.args), c.reply) << c.command << " " << c.args.dump();
  }
  EXPECT_TRUE(received.empty()) << "no body may run when extraction fails";
}

// Values are looked up by declared key rather than by JSON member order, and reach the body in
// declared order. Surrounding spaces are kept, and unknown members are not an error.
TEST_F(BridgeFixture, ArgumentsReachTheBodyUnchangedInKeyOrderAndExtraMembersAreIgnored) {
  json args{{"modelType", "base"}, {"audio", " /x y.mp3 "}, {"lang", "de"}, {"handle", 42}, {"extra", {1, 2}}};
  EXPECT_EQ(call("transcribe", args), "ok []");
  EXPECT_EQ(received, (std::vector<std::string>{"de", " /x y.mp3 ", "base"}));
}

TEST_F(BridgeFixture, FailingBodyRepliesItsAppErrorObject) {
  EXPECT_EQ(call("init_model", {{"modelType", "base"}}), R"(error {"message":"failed to download model"})");
}

TEST_F(BridgeFixture, EveryEventOfACommandPrecedesItsReply) {
  call("transcribe", {{"lang", "en"}, {"audio", "/a"}, {"modelType", "base"}});
  auto log = recorder->wait_for(4);
  EXPECT_EQ(log, (std::vector<std::string>{R"(event transcription_line {"text":"en"})",
                                           R"(event transcription_line {"text":"/a"})",
                                           R"(event transcription_line {"text":"base"})", "ok []"}));
}

// Runs 2000 requests on a default pool, mixing unknown commands (every fifth), missing arguments
// (every third) and successes. The handle has a null sink because the body emits nothing. After
// the pool drains, the reply count must equal the request count.
TEST(Bridge, ExactlyOneReplyPerRequestUnderLoad) {
  TaskPool pool;
  CommandDispatcher dispatcher(pool);
  dispatcher.add("init_model", {"modelType"},
                 [](const AppHandle&, std::vector<std::string>) { return Reply::success(nullptr); });
  AppHandle handle("com.example.test", nullptr);
  std::atomic<int> replies{0};
  constexpr int requests = 2000;
  for (int i = 0; i < requests; ++i) {
    json args = i % 3 == 0 ? json::object() : json{{"modelType", "base"}};
    dispatcher.dispatch(handle, Request{i % 5 == 0 ? "nope" : "init_model", args, [&](Reply) { ++replies; }});
  }
  while (pool.busy()) std::this_thread::yield();
  EXPECT_EQ(replies.load(), requests);
}

// A segment text that is not valid UTF-8 cannot be serialized. Reply::from turns this into an
// error reply whose JSON is a string mentioning UTF-8, instead of throwing.
TEST(Bridge, SerializationFailureBecomesAnErrorString) {
  Reply reply = Reply::from(Result<std::vector<Segment>>(std::vector<Segment>{{"a", "b", "\xff"}}));
  EXPECT_FALSE(reply.ok);
  ASSERT_TRUE(json::parse(reply.json_text).is_string());
  EXPECT_NE(json::parse(reply.json_text).get<std::string>().find("UTF-8"), std::string::npos);
}

TEST(Bridge, SuccessValuesAreAsciiJson) {
  Reply reply = Reply::from(Result<std::vector<Segment>>(std::vector<Segment>{{"s", "e", "Grüße\u2028"}}));
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.json_text, R"([{"end":"e","start":"s","text":"Gr\u00fc\u00dfe\u2028"}])");
  EXPECT_EQ(Reply::from(Result<void>()).json_text, "null");
}

}  // namespace
}  // namespace lab_plv_desktop
