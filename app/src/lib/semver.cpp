/*
 * Parses, prints and orders semantic version text. parse peels off build metadata after the first
 * "+", then the pre-release after the first "-", and then requires exactly three dot-separated
 * core numbers. Identifiers stay as text, so to_string reproduces the parsed input. Ordering
 * compares numeric identifiers by digit value without converting them and puts a release above its
 * pre-releases. Build metadata decides the last tie.
 */
#include "semver.hpp"

#include <algorithm>
#include <limits>

namespace lab_plv_desktop {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_identifier_char(char c) {
  // Plain ASCII ranges, so the result does not depend on the locale.
  return is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
}

bool is_numeric(std::string_view text) { return !text.empty() && std::all_of(text.begin(), text.end(), is_digit); }

// A numeric core part: digits, no leading zero, at most 2^64 - 1.
std::optional<std::uint64_t> parse_core_number(std::string_view text) {
  if (!is_numeric(text) || (text.size() > 1 && text.front() == '0')) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    auto digit = static_cast<std::uint64_t>(c - '0');
    // Rejects before multiplying when the result would pass 2^64 - 1: "18446744073709551615" is
    // accepted, while "18446744073709551616" fails at the last digit.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    // Every separator yields a part, so "", "a..b" and "a." all produce empty parts, which callers
    // reject.
    std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

// Dot-separated identifiers; numeric ones without a leading zero when
// `strict_numeric` (pre-release), any digits otherwise (build metadata).
std::optional<std::vector<std::string>> parse_identifiers(std::string_view text, bool strict_numeric) {
  std::vector<std::string> identifiers;
  for (std::string_view part : split(text, '.')) {
    if (part.empty() || !std::all_of(part.begin(), part.end(), is_identifier_char)) return std::nullopt;
    // "0" and "0a" pass; "01" fails, but only in a pre-release.
    if (strict_numeric && is_numeric(part) && part.size() > 1 && part.front() == '0') return std::nullopt;
    identifiers.emplace_back(part);
  }
  return identifiers;
}

// Numeric text of any length compared by value without converting it: the
// leading zeros stripped, a longer digit run is larger. Equal values with
// different zero padding (only in build metadata) order by text length.
std::strong_ordering compare_numeric(std::string_view a, std::string_view b) {
  // find_first_not_of gives npos for all zeros; min turns that into an empty digit run, so "000"
  // equals "0" in value.
  std::string_view a_digits = a.substr(std::min(a.find_first_not_of('0'), a.size()));
  std::string_view b_digits = b.substr(std::min(b.find_first_not_of('0'), b.size()));
  if (auto order = a_digits.size() <=> b_digits.size(); order != 0) return order;
  if (auto order = a_digits.compare(b_digits) <=> 0; order != 0) return order;
  // Example: "007" and "7" have equal digits, then length 3 > 1 makes "007" greater.
  return a.size() <=> b.size();
}

std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
  bool a_numeric = is_numeric(a);
  bool b_numeric = is_numeric(b);
  if (a_numeric && b_numeric) return compare_numeric(a, b);
  // Numeric identifiers order below alphanumeric ones; two alphanumerics compare by bytes, so "Z"
  // sorts before "a".
  if (a_numeric != b_numeric) return a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

std::strong_ordering compare_identifiers(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (auto order = compare_identifier(a[i], b[i]); order != 0) return order;
  }
  // When all shared positions are equal, the longer list is greater, so "alpha" < "alpha.1".
  return a.size() <=> b.size();
}

std::string join(const std::vector<std::string>& identifiers) {
  std::string text;
  for (const auto& identifier : identifiers) {
    if (!text.empty()) text += '.';
    text += identifier;
  }
  return text;
}

}  // namespace

std::optional<SemVer> SemVer::parse(std::string_view text) {
  SemVer version;
  // The "+" is split off first so that a "-" inside build metadata, as in "1.0.0-x+y-z", is not
  // read as the start of the pre-release.
  std::size_t plus = text.find('+');
  if (plus != std::string_view::npos) {
    auto build = parse_identifiers(text.substr(plus + 1), false);
    if (!build) return std::nullopt;
    version.build = std::move(*build);
    text = text.substr(0, plus);
  }
  // The core has no "-", so the first one starts the pre-release part (which
  // may itself hold more of them).
  std::size_t dash = text.find('-');
  if (dash != std::string_view::npos) {
    auto pre_release = parse_identifiers(text.substr(dash + 1), true);
    if (!pre_release) return std::nullopt;
    version.pre_release = std::move(*pre_release);
    text = text.substr(0, dash);
  }
  auto core = split(text, '.');
  if (core.size() != 3) return std::nullopt;
  auto major = parse_core_number(core[0]);
  auto minor = parse_core_number(core[1]);
  auto patch = parse_core_number(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  return version;
}

std::string SemVer::to_string() const {
  std::string text = std::to_string(major);
  text += '.';
  text += std::to_string(minor);
  text += '.';
  text += std::to_string(patch);
  if (!pre_release.empty()) {
    text += '-';
    text += join(pre_release);
  }
  if (!build.empty()) {
    text += '+';
    text += join(build);
  }
  return text;
}

std::strong_ordering operator<=>(const SemVer& a, const SemVer& b) {
  if (auto order = a.major <=> b.major; order != 0) return order;
  if (auto order = a.minor <=> b.minor; order != 0) return order;
  if (auto order = a.patch <=> b.patch; order != 0) return order;
  // When only one side has a pre-release, that side is the lower, so "1.0.0-alpha" < "1.0.0".
  if (a.pre_release.empty() != b.pre_release.empty()) {
    return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  if (auto order = compare_identifiers(a.pre_release, b.pre_release); order != 0) return order;
  // Build metadata breaks the final tie, so "1.0.0+a" and "1.0.0+b" are not equal.
  return compare_identifiers(a.build, b.build);
}

}  // namespace lab_plv_desktop
