/*
 * Serializes an event payload to ASCII-only JSON and passes it to the sink, dropping the event
 * when there is no sink or serialization throws.
 */
#include "app_handle.hpp"

namespace lab_plv_desktop {

void AppHandle::emit(std::string_view event, const nlohmann::json& payload) const {
  if (!events_) return;
  std::string text;
  try {
    text = payload.dump(-1, ' ', /*ensure_ascii=*/true);
  } catch (const nlohmann::json::exception&) {
    return;
  }
  events_->emit(event, std::move(text));
}

}  // namespace lab_plv_desktop
