// Percent-encoding of URL parts.
#pragma once

#include <string>
#include <string_view>

namespace lab_plv_desktop {

// Decodes every "%XX" (hexadecimal, either case); malformed escapes stay as they are.
std::string percent_decode(std::string_view text);

}  // namespace lab_plv_desktop
