// The result type of the update check's steps. Unlike AppError, whose
// messages are a closed set of phrases for the page, an update failure
// carries a free text: it only ever reaches the host's update-status event.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace lab_plv_desktop {

struct UpdateError {
  std::string message;

  friend bool operator==(const UpdateError&, const UpdateError&) = default;
};

// A value or an UpdateError.
template <class T>
class [[nodiscard]] UpdateResult {
 public:
  UpdateResult(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  UpdateResult(UpdateError error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const UpdateError& error() const { return std::get<1>(state_); }

 private:
  std::variant<T, UpdateError> state_;
};

// Success without a value, or an UpdateError.
template <>
class [[nodiscard]] UpdateResult<void> {
 public:
  UpdateResult() = default;
  UpdateResult(UpdateError error) : error_(std::move(error)), failed_(true) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const UpdateError& error() const { return error_; }

 private:
  UpdateError error_;
  bool failed_ = false;
};

}  // namespace lab_plv_desktop
