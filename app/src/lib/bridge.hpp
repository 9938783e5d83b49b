// The command bridge: requests from the page, dispatch by command name,
// argument extraction, and exactly one reply per request.
//
// Usage:
//   CommandDispatcher dispatcher(pool);
//   dispatcher.add("transcribe", {"lang", "audio", "modelType"},
//                  [](const AppHandle& handle, std::vector<std::string> args) -> Reply {...});
//   dispatcher.dispatch(handle, std::move(request));   // on the main thread
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app_handle.hpp"
#include "records.hpp"
#include "task_pool.hpp"

namespace lab_plv_desktop {

// A reply: a success value or an error value, each already serialized to JSON
// text (so that a serialization failure can still become a reply).
struct Reply {
  bool ok = true;
  std::string json_text;

  static Reply success(const nlohmann::json& value);
  static Reply failure(const nlohmann::json& value);
  // The reply for a command outcome: null or the value on success, the
  // AppError object on failure.
  static Reply from(const Result<void>& outcome);
  template <class T>
  static Reply from(const Result<T>& outcome) {
    return outcome ? success(nlohmann::json(outcome.value())) : failure(nlohmann::json(outcome.error()));
  }
};

// Sends the reply back to the calling window. Called exactly once per request,
// from any thread; the host hands it to the main thread for delivery.
using ReplyFn = std::function<void(Reply)>;

struct Request {
  std::string command;
  nlohmann::json args;  // the argument object; members not asked for are ignored
  ReplyFn reply;
};

// "command {} not found"
std::string command_not_found(std::string_view command);

// Extracts the string argument `key` of `command` from `args`. On success
// `out` holds the string's text (moved out of `args`) and the result is empty;
// otherwise the result is the bridge error text.
std::optional<std::string> extract_string_arg(nlohmann::json& args, std::string_view command,
                                              std::string_view key, std::string& out);

// Routes requests to command bodies. Not thread-safe: add() before use,
// dispatch() on one thread.
class CommandDispatcher {
 public:
  // Runs on a task pool worker with the arguments in the order of their keys.
  using Body = std::function<Reply(const AppHandle&, std::vector<std::string>)>;

  explicit CommandDispatcher(TaskPool& pool) : pool_(pool) {}

  void add(std::string name, std::vector<std::string> keys, Body body);

  // Matches the command name exactly. On a match the whole request moves into
  // a new pool task (extract arguments, run the body, reply once) and this
  // returns at once; otherwise it replies "command {} not found" itself.
  void dispatch(const AppHandle& handle, Request request) const;

 private:
  struct Command {
    std::string name;
    std::vector<std::string> keys;
    Body body;
  };
  std::vector<Command> commands_;
  TaskPool& pool_;
};

}  // namespace lab_plv_desktop
