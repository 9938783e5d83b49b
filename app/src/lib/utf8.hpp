// UTF-8 text helpers.
#pragma once

#include <string_view>

namespace lab_plv_desktop {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view text);

// `text` without its leading and trailing characters of the Unicode
// White_Space property: U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000. Characters inside
// the text stay. The result views `text`. Meant for valid UTF-8; other input
// is matched byte by byte against those characters' encodings.
std::string_view trim_unicode_white_space(std::string_view text);

}  // namespace lab_plv_desktop
