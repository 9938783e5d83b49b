// The result type of the update check's steps. Unlike AppError, whose
// messages are a closed set of phrases for the page, an update failure
// carries a free text: it only ever reaches the host's update-status event.
#pragma once

#include <string>

#include "records.hpp"

namespace lab_plv_desktop {

struct UpdateError {
  std::string message;

  friend bool operator==(const UpdateError&, const UpdateError&) = default;
};

// A value or an UpdateError.
template <class T>
using UpdateResult = Result<T, UpdateError>;

}  // namespace lab_plv_desktop
