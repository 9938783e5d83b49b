/*
 * Runs curl_global_init once through a function-local static, whose initialisation C++ makes
 * thread-safe.
 */
#include "curl_handles.hpp"

namespace lab_plv_desktop {

bool curl_ready() {
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

}  // namespace lab_plv_desktop
