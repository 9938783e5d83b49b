/*
 * Gives Segment and AppError their JSON forms, which nlohmann::json finds by argument-dependent
 * lookup of to_json.
 */
#include "records.hpp"

namespace lab_plv_desktop {

void to_json(nlohmann::json& out, const Segment& segment) {
  out = nlohmann::json{{"start", segment.start}, {"end", segment.end}, {"text", segment.text}};
}

void to_json(nlohmann::json& out, const AppError& error) {
  out = nlohmann::json{{"message", error.message}};
}

}  // namespace lab_plv_desktop
