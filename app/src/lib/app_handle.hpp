// The application handle every command receives first: which application it
// belongs to (for the data directory) and where its events go.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

namespace lab_plv_desktop {

// Delivers events to every window. Implemented by the host; emit() may be
// called from any thread. Events and replies share one ordered queue, so an
// event emitted before a reply is sent reaches the page before that reply.
class EventSink {
 public:
  virtual ~EventSink() = default;
  // `payload_json` is the serialized payload object.
  virtual void emit(std::string_view event, std::string payload_json) = 0;
};

// Cheap to copy; each command task holds its own copy until it ends.
class AppHandle {
 public:
  AppHandle(std::string identifier, std::shared_ptr<EventSink> events)
      : identifier_(std::move(identifier)), events_(std::move(events)) {}

  // Reverse-domain application identifier, e.g. "com.ondacast.parlevo".
  const std::string& identifier() const { return identifier_; }

  // Serializes `payload` (keys in sorted order) and queues it to every window.
  // Failures are dropped: an event that cannot be sent never fails a command.
  void emit(std::string_view event, const nlohmann::json& payload) const;

 private:
  std::string identifier_;
  std::shared_ptr<EventSink> events_;
};

}  // namespace lab_plv_desktop
