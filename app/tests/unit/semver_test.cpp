#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "semver.hpp"

namespace lab_plv_desktop {
namespace {

SemVer version(std::string_view text) {
  auto parsed = SemVer::parse(text);
  if (!parsed) ADD_FAILURE() << "does not parse: " << text;
  return parsed.value_or(SemVer{});
}

TEST(SemVerParse, AcceptsTheGrammarAndPrintsTheSameText) {
  const std::vector<std::string_view> valid{
      "0.0.0",
      "1.2.3",
      "10.20.30",
      "18446744073709551615.0.0",  // the largest core number
      "1.2.3-0",
      "1.2.3-0a",                  // alphanumeric: a leading zero is fine
      "1.2.3-beta.1",
      "1.0.0-alpha-1.x--y",        // "-" inside identifiers
      "1.0.0--",
      "1.2.3+001",                 // leading zeros allowed in build metadata
      "1.2.3-rc.1+build.5.sha-1f",
      "1.2.3+build-7.x",
  };
  for (std::string_view text : valid) {
    auto parsed = SemVer::parse(text);
    ASSERT_TRUE(parsed) << text;
    EXPECT_EQ(parsed->to_string(), text);
  }
  auto parts = version("1.2.3-rc.1+build.5");
  EXPECT_EQ(parts.major, 1u);
  EXPECT_EQ(parts.minor, 2u);
  EXPECT_EQ(parts.patch, 3u);
  EXPECT_EQ(parts.pre_release, (std::vector<std::string>{"rc", "1"}));
  EXPECT_EQ(parts.build, (std::vector<std::string>{"build", "5"}));
}

TEST(SemVerParse, RefusesEverythingElse) {
  const std::vector<std::string_view> invalid{
      "", "1", "1.2", "1.2.3.4", "v1.2.3", " 1.2.3", "1.2.3 ", "1.2.3\n",
      "01.2.3", "1.02.3", "1.2.03",                         // leading zeros in the core
      "-1.2.3", "1.-2.3", "1.2.x", "1..3", "1.2.3.",
      "18446744073709551616.0.0",                           // one past 64 bits
      "1.2.3-", "1.2.3-01", "1.2.3-beta.01", "1.2.3-a..b", "1.2.3-a.", "1.2.3-a_b", "1.2.3-é",
      "1.2.3+", "1.2.3+a..b", "1.2.3+a+b", "1.2.3+a_b", "1.2.3-+b",
  };
  for (std::string_view text : invalid) EXPECT_FALSE(SemVer::parse(text)) << '"' << text << '"';
}

TEST(SemVerOrder, FollowsSemVerPrecedenceWithBuildMetadataLast) {
  // Strictly ascending. The pre-release chain is the SemVer 2.0.0 example.
  const std::vector<std::string_view> ascending{
      "0.0.4-beta.1",
      "0.0.4",
      "0.0.5",
      "0.9.0",
      "0.10.0",
      "1.0.0-alpha",
      "1.0.0-alpha.1",
      "1.0.0-alpha.beta",
      "1.0.0-beta",
      "1.0.0-beta.2",
      "1.0.0-beta.11",
      "1.0.0-rc.1",
      "1.0.0-rc.1+zzz",                  // build metadata never lifts a pre-release
      "1.0.0",
      "1.0.0+1",                         // then build metadata breaks the tie
      "1.0.0+2",
      "1.0.0+10",                        // numeric by value
      "1.0.0+010",                       // same value, longer text
      "1.0.0+a",                         // numeric below alphanumeric
      "1.0.0+a.1",                       // a longer list above its prefix
      "1.0.1-9",
      "1.0.1-10000000000000000000000",   // numeric identifiers beyond 64 bits
      "1.0.1-a",
      "1.2.3",
      "1.2.4",
      "2.0.0",
      "18446744073709551615.0.0",
  };
  for (std::size_t i = 0; i < ascending.size(); ++i) {
    for (std::size_t j = 0; j < ascending.size(); ++j) {
      SemVer a = version(ascending[i]);
      SemVer b = version(ascending[j]);
      EXPECT_EQ(a <=> b, i <=> j) << ascending[i] << " vs " << ascending[j];
      EXPECT_EQ(a == b, i == j) << ascending[i] << " vs " << ascending[j];
    }
  }
}

}  // namespace
}  // namespace lab_plv_desktop
