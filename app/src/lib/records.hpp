// The records that cross the command bridge, and the result type every
// fallible backend routine returns.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

namespace lab_plv_desktop {

// One timed transcript line. `start` and `end` are segment time text
// ("HH:MM:SS,mmm", hours at least two digits); `text` is trimmed.
struct Segment {
  std::string start;
  std::string end;
  std::string text;

  friend bool operator==(const Segment&, const Segment&) = default;
};

// The backend's only error record. `message` is always one of the fixed
// phrases below: causes (errno, HTTP codes, library codes) are never appended.
struct AppError {
  std::string message;

  static AppError build(std::string_view phrase) { return AppError{std::string(phrase)}; }

  friend bool operator==(const AppError&, const AppError&) = default;
};

// The complete set of AppError messages.
namespace error_messages {
inline constexpr std::string_view resolve_data_dir = "failed to resolve data dir";
inline constexpr std::string_view convert_os_string = "Failed to convert into os string";
inline constexpr std::string_view create_data_dir = "failed to create data dir";
inline constexpr std::string_view download_model = "failed to download model";
inline constexpr std::string_view create_model_file = "failed to create model file";
inline constexpr std::string_view write_model_file = "failed to write model file";
inline constexpr std::string_view find_ffmpeg = "failed to find ffmpeg";
inline constexpr std::string_view decode_mp3 = "failed to decode mp3";
inline constexpr std::string_view read_pcm_file = "failed to read pcm file";
inline constexpr std::string_view remove_pcm_file = "failed to remove pcm file";
inline constexpr std::string_view load_model = "failed to load model";
inline constexpr std::string_view run_model = "failed to run model";
inline constexpr std::string_view get_segment_text = "failed to get segment text";
}  // namespace error_messages

// JSON forms. nlohmann::json keeps object members in sorted key order, which
// is the order the bridge promises ("end", "start", "text").
void to_json(nlohmann::json& out, const Segment& segment);
void to_json(nlohmann::json& out, const AppError& error);

// A value or an error record (AppError unless a caller's errors are of another kind).
template <class T, class E = AppError>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(E error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const E& error() const { return std::get<1>(state_); }

 private:
  std::variant<T, E> state_;
};

// Success without a value, or an error record.
template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  Result(E error) : error_(std::move(error)), failed_(true) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const E& error() const { return error_; }

 private:
  E error_;
  bool failed_ = false;
};

}  // namespace lab_plv_desktop
