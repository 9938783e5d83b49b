#include "utf8.hpp"

#include <array>
#include <cstdint>

namespace lab_plv_desktop {

bool is_valid_utf8(std::string_view text) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    std::uint8_t lead = *p++;
    if (lead < 0x80) continue;
    int extra;
    std::uint32_t code;
    if (lead >= 0xC2 && lead <= 0xDF) {
      extra = 1, code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      extra = 2, code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      extra = 3, code = lead & 0x07;
    } else {
      return false;
    }
    if (end - p < extra) return false;
    for (int i = 0; i < extra; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      code = (code << 6) | (p[i] & 0x3F);
    }
    p += extra;
    if ((extra == 2 && code < 0x800) || (extra == 3 && code < 0x10000) || code > 0x10FFFF ||
        (code >= 0xD800 && code <= 0xDFFF)) {
      return false;
    }
  }
  return true;
}

namespace {

// The UTF-8 encodings of the White_Space characters. Every multi-byte one
// starts with a lead byte, so a match at either end of valid UTF-8 is always
// a whole character, never the tail of a longer one.
constexpr std::array<std::string_view, 25> white_space_encodings{
    "\t", "\n", "\v", "\f", "\r", " ",                                        // U+0009..U+000D, U+0020
    "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80",                                   // U+0085, U+00A0, U+1680
    "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83",           // U+2000..U+2003
    "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87",           // U+2004..U+2007
    "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A",                           // U+2008..U+200A
    "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",           // U+2028, U+2029, U+202F, U+205F
    "\xE3\x80\x80"};                                                          // U+3000

std::size_t leading_white_space(std::string_view text) {
  for (std::string_view encoding : white_space_encodings) {
    if (text.starts_with(encoding)) return encoding.size();
  }
  return 0;
}

std::size_t trailing_white_space(std::string_view text) {
  for (std::string_view encoding : white_space_encodings) {
    if (text.ends_with(encoding)) return encoding.size();
  }
  return 0;
}

}  // namespace

std::string_view trim_unicode_white_space(std::string_view text) {
  while (std::size_t n = leading_white_space(text)) text.remove_prefix(n);
  while (std::size_t n = trailing_white_space(text)) text.remove_suffix(n);
  return text;
}

}  // namespace lab_plv_desktop
