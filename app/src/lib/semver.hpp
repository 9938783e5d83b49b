// Semantic versions (SemVer 2.0.0): strict parsing, canonical text and a total
// order.
//
//   auto release = SemVer::parse("1.2.4-beta.1+exp.sha.5114f85");
//   if (release && *release > *SemVer::parse("1.2.3")) ...
//
// Order: major, minor and patch numerically; then a version with a
// pre-release part ranks below the same version without one, and pre-release
// parts compare identifier by identifier as SemVer 2.0.0 says (numeric ones by
// value and below alphanumeric ones, alphanumeric ones by ASCII order, a
// shorter list below a longer list it starts); then, as the last tie-break,
// the build metadata: none ranks below any, and identifiers compare like
// pre-release identifiers (numeric ones may have leading zeros there: equal
// values order by text length, then text). So two versions are equal only
// when their canonical texts are equal.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lab_plv_desktop {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;  // identifiers between "-" and "+", without the dots
  std::vector<std::string> build;        // identifiers after "+", without the dots

  // The whole text must be one version: "MAJOR.MINOR.PATCH" without leading
  // zeros (each fitting 64 bits), then optionally "-" and dot-separated
  // pre-release identifiers ([0-9A-Za-z-]+, numeric ones without leading
  // zeros), then optionally "+" and dot-separated build identifiers
  // ([0-9A-Za-z-]+). No "v" prefix, no white space. nullopt otherwise.
  static std::optional<SemVer> parse(std::string_view text);

  // The canonical text, e.g. "1.2.3-beta.1+build.7"; parse(to_string()) gives
  // back an equal version.
  std::string to_string() const;

  friend std::strong_ordering operator<=>(const SemVer& a, const SemVer& b);
  friend bool operator==(const SemVer& a, const SemVer& b) { return (a <=> b) == 0; }
};

}  // namespace lab_plv_desktop
