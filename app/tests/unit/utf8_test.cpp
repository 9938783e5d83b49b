#include <gtest/gtest.h>

#include <string_view>
#include <utility>
#include <vector>

#include "utf8.hpp"

namespace lab_plv_desktop {
namespace {

TEST(TrimUnicodeWhiteSpace, RemovesWhiteSpaceAtBothEndsOnly) {
  const std::vector<std::pair<std::string_view, std::string_view>> cases{
      {" Hello world. ", "Hello world."},
      {"   ", ""},
      {"", ""},
      {"\t\n\v\f\r x \r\n", "x"},
      {"a \xC2\xA0 b", "a \xC2\xA0 b"},                                    // inside stays
      {"\xC2\x85\xC2\xA0x\xC2\xA0\xC2\x85", "x"},                          // U+0085, U+00A0
      {"\xE1\x9A\x80x\xE2\x80\x80\xE2\x80\x8A", "x"},                      // U+1680, U+2000, U+200A
      {"\xE2\x80\xA8\xE2\x80\xA9x\xE2\x80\xAF\xE2\x81\x9F\xE3\x80\x80", "x"},  // U+2028 U+2029 U+202F U+205F U+3000
      {"\xE3\x80\x80\xE3\x80\x80", ""},
      // Not White_Space, so kept: U+200B, U+180E, U+FEFF, U+001C (a separator
      // that some "isspace" tables count), and a U+00A0 look-alike: U+00A1.
      {"\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B"},
      {"\xE1\xA0\x8Ex\xEF\xBB\xBF", "\xE1\xA0\x8Ex\xEF\xBB\xBF"},
      {"\x1C" "x" "\x1F", "\x1C" "x" "\x1F"},
      {"\xC2\xA1 ", "\xC2\xA1"},
      {" \xC3\xA9t\xC3\xA9 ", "\xC3\xA9t\xC3\xA9"},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(trim_unicode_white_space(text), expected) << "input \"" << text << '"';
  }
}

}  // namespace
}  // namespace lab_plv_desktop
