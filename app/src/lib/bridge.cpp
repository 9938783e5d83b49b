/*
 * Turns page requests into replies. dispatch() finds the command that add() registered under the
 * exact name, and a pool task pulls each declared key from the argument object as a string, runs
 * the body and sends one reply. Every reply passes through serialized(), which turns the value
 * into ASCII-only JSON text. Argument errors and unknown commands become failure replies built by
 * invalid_args() and command_not_found().
 */
#include "bridge.hpp"

#include <exception>

namespace lab_plv_desktop {
namespace {

using nlohmann::json;

Reply serialized(bool ok, const json& value) {
  try {
    return Reply{ok, value.dump(-1, ' ', /*ensure_ascii=*/true)};
  } catch (const json::exception& e) {
    // The error text is dumped with the replace handler, so invalid bytes become U+FFFD instead of
    // throwing again, and the reply counts as a failure even when ok was true.
    return Reply{false, json(std::string(e.what())).dump(-1, ' ', true, json::error_handler_t::replace)};
  }
}

// How the JSON reader describes a value it did not expect.
std::string describe_value(const json& value) {
  // Only called for a value that is not a string. Scalars show their JSON text, so 42 gives
  // "integer `42`".
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return "boolean `" + value.dump() + "`";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    case json::value_t::binary:
      return "byte array";
    default:
      return "unknown value";
  }
}

// For key lang and command transcribe this gives "invalid args `lang` for command `transcribe`: "
// followed by the reason.
std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
  std::string text = "invalid args `";
  text.append(key).append("` for command `").append(command).append("`: ").append(reason);
  return text;
}

}  // namespace

Reply Reply::success(const json& value) { return serialized(true, value); }
Reply Reply::failure(const json& value) { return serialized(false, value); }
Reply Reply::from(const Result<void>& outcome) {
  // Success carries null, so the page receives the text "null".
  return outcome ? success(nullptr) : failure(json(outcome.error()));
}

std::string command_not_found(std::string_view command) {
  std::string text = "command ";
  text.append(command).append(" not found");
  return text;
}

std::optional<std::string> extract_string_arg(json& args, std::string_view command,
                                              std::string_view key, std::string& out) {
  // A non-object argument value is treated as having no keys, so it gets the missing-key text.
  auto found = args.is_object() ? args.find(key) : args.end();
  if (!args.is_object() || found == args.end()) {
    std::string reason = "command ";
    reason.append(command).append(" missing required key ").append(key);
    return invalid_args(key, command, reason);
  }
  if (!found->is_string()) {
    return invalid_args(key, command,
                        "invalid type: " + describe_value(*found) + ", expected a borrowed string");
  }
  // The text is moved rather than copied, so afterwards the member in args holds an unspecified
  // string and the same key cannot be extracted twice.
  out = std::move(found->get_ref<std::string&>());
  return std::nullopt;
}

void CommandDispatcher::add(std::string name, std::vector<std::string> keys, Body body) {
  commands_.push_back({std::move(name), std::move(keys), std::move(body)});
}

void CommandDispatcher::dispatch(const AppHandle& handle, Request request) const {
  for (const Command& command : commands_) {
    // Names match exactly and the first registered match wins, so a later add() with the same name
    // is never reached.
    if (command.name != request.command) continue;
    // The task keeps a reference to the Command inside commands_, so the dispatcher must outlive
    // every task and must not be changed by add() meanwhile.
    pool_.submit([&command, handle, request = std::move(request)]() mutable {
      std::vector<std::string> values(command.keys.size());
      for (size_t i = 0; i < command.keys.size(); ++i) {
        // The first missing or mistyped key ends the task with its failure reply, and the body
        // never runs.
        if (auto error = extract_string_arg(request.args, command.name, command.keys[i], values[i])) {
          request.reply(Reply::failure(*error));
          return;
        }
      }
      Reply reply;
      try {
        reply = command.body(handle, std::move(values));
      } catch (const std::exception& e) {
        // A bug in a body still answers the request exactly once.
        reply = Reply::failure(std::string(e.what()));
      }
      request.reply(std::move(reply));
    });
    // Returning here keeps the not-found reply below from also being sent for a matched command.
    return;
  }
  request.reply(Reply::failure(command_not_found(request.command)));
}

}  // namespace lab_plv_desktop
