/*
 * Builds the update endpoint address and turns a release manifest body into a ReleaseManifest.
 * parse_release_manifest parses the JSON without exceptions and takes the version from "version"
 * or "name". It checks the optional "notes" and "pub_date", the latter through
 * is_rfc3339_date_time. It then reads the download from the platform's member of "platforms", or
 * from the top level when "platforms" is absent. Every failure is built by invalid, so each
 * message begins with "invalid update manifest: ".
 */
#include "update_manifest.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "percent_encoding.hpp"

namespace lab_plv_desktop {

namespace {

void replace_all(std::string& text, std::string_view placeholder, std::string_view value) {
  // The next search starts after the inserted value, so a value that itself contains the
  // placeholder is not replaced again and the loop always ends. Replacing "{{arch}}" with
  // "x{{arch}}" yields "x{{arch}}" once.
  for (std::size_t at = text.find(placeholder); at != std::string::npos;
       at = text.find(placeholder, at + value.size())) {
    text.replace(at, placeholder.size(), value);
  }
}

// Reads `count` digits at `at` as a number; -1 when any is not a digit.
int digits_at(std::string_view text, std::size_t at, std::size_t count) {
  // Text too short for `count` digits also gives -1, so callers need no separate length check.
  if (at + count > text.size()) return -1;
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

bool char_at(std::string_view text, std::size_t at, char expected) { return at < text.size() && text[at] == expected; }

int days_in_month(int year, int month) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Gregorian rule: 2024 and 2000 are leap years, 1900 is not. `month` must be 1-12 because it
  // indexes the table.
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : days[month - 1];
}

UpdateError invalid(std::string reason) { return UpdateError{"invalid update manifest: " + std::move(reason)}; }

// The member `key` of `object` unless it is absent or null.
const nlohmann::json* member(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  // Treating null as absent lets optional keys given as null be skipped and required ones report
  // "no ...".
  return it == object.end() || it->is_null() ? nullptr : &*it;
}

// The download of a "url" + "signature" object: the manifest itself (`owner`
// empty) or a member of "platforms" (`owner` names it in the reasons).
UpdateResult<ReleaseDownload> read_download(const nlohmann::json& object, const std::string& owner) {
  // Gives "no url" at the top level or "platform linux-x86_64 has no url". A value that is present
  // but not a string is reported the same way.
  auto missing = [&](std::string_view key) {
    return invalid(owner.empty() ? "no " + std::string(key) : owner + " has no " + std::string(key));
  };
  const nlohmann::json* url = member(object, "url");
  if (!url || !url->is_string()) return missing("url");
  const nlohmann::json* signature = member(object, "signature");
  if (!signature || !signature->is_string()) return missing("signature");
  return ReleaseDownload{url->get<std::string>(), signature->get<std::string>()};
}

}  // namespace

std::string resolve_update_endpoint(std::string_view endpoint_template, const SemVer& current_version,
                                    std::string_view target, std::string_view arch) {
  // Decoding comes first so "%7B%7Btarget%7D%7D" becomes "{{target}}" before substitution, and the
  // substituted values are never decoded themselves.
  std::string url = percent_decode(endpoint_template);
  replace_all(url, "{{current_version}}", current_version.to_string());
  replace_all(url, "{{target}}", target);
  replace_all(url, "{{arch}}", arch);
  return url;
}

std::string update_platform_key(std::string_view target, std::string_view arch) {
  return std::string(target) + "-" + std::string(arch);
}

bool is_rfc3339_date_time(std::string_view text) {
  // full-date: YYYY-MM-DD
  int year = digits_at(text, 0, 4);
  int month = digits_at(text, 5, 2);
  int day = digits_at(text, 8, 2);
  // Fixed positions: "1985-04-12" has its dashes at 4 and 7. The month range is tested before
  // days_in_month, and short-circuit evaluation keeps the table index valid.
  if (year < 0 || !char_at(text, 4, '-') || !char_at(text, 7, '-') || month < 1 || month > 12 || day < 1 ||
      day > days_in_month(year, month)) {
    return false;
  }
  if (!char_at(text, 10, 'T') && !char_at(text, 10, 't')) return false;
  // partial-time: hh:mm:ss[.fraction]
  int hour = digits_at(text, 11, 2);
  int minute = digits_at(text, 14, 2);
  int second = digits_at(text, 17, 2);
  // Second 60 admits a leap second.
  if (hour < 0 || hour > 23 || !char_at(text, 13, ':') || minute < 0 || minute > 59 || !char_at(text, 16, ':') ||
      second < 0 || second > 60) {
    return false;
  }
  std::size_t at = 19;
  if (char_at(text, at, '.')) {
    std::size_t first_digit = ++at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    // A "." must be followed by at least one digit, so "23:20:50.Z" is refused.
    if (at == first_digit) return false;
  }
  // time-offset: Z or +hh:mm / -hh:mm
  if (char_at(text, at, 'Z') || char_at(text, at, 'z')) return at + 1 == text.size();
  if (!char_at(text, at, '+') && !char_at(text, at, '-')) return false;
  int offset_hour = digits_at(text, at + 1, 2);
  int offset_minute = digits_at(text, at + 4, 2);
  // For "-08:00" starting at 19, the digits are at 20-21, ":" at 22, the minutes at 23-24, and the
  // text must end at 25.
  return offset_hour >= 0 && offset_hour <= 23 && char_at(text, at + 3, ':') && offset_minute >= 0 &&
         offset_minute <= 59 && at + 6 == text.size();
}

UpdateResult<ReleaseManifest> parse_release_manifest(std::string_view body, std::string_view platform_key) {
  // With exceptions off, malformed JSON yields a discarded value, which is not an object and so
  // reports "not a JSON object".
  nlohmann::json manifest = nlohmann::json::parse(body, nullptr, false);
  if (!manifest.is_object()) return invalid("not a JSON object");

  ReleaseManifest release;
  const nlohmann::json* version = member(manifest, "version");
  // "name" is used only when "version" is absent or null; a non-string "version" does not fall
  // back.
  if (!version) version = member(manifest, "name");
  if (!version) return invalid("no version");
  if (!version->is_string()) return invalid("version is not a string");
  std::string_view version_text = version->get_ref<const std::string&>();
  // find_first_not_of gives npos for text made only of "v"; the min clamps that so the whole text
  // is dropped and the empty rest fails SemVer::parse. "vv1.2.3" becomes "1.2.3".
  version_text.remove_prefix(std::min(version_text.find_first_not_of('v'), version_text.size()));
  auto parsed = SemVer::parse(version_text);
  if (!parsed) return invalid("version is not a semantic version: " + version->get<std::string>());
  release.version = std::move(*parsed);

  if (const nlohmann::json* notes = member(manifest, "notes")) {
    if (!notes->is_string()) return invalid("notes is not a string");
    release.notes = notes->get<std::string>();
  }
  if (const nlohmann::json* pub_date = member(manifest, "pub_date")) {
    if (!pub_date->is_string()) return invalid("pub_date is not a string");
    if (!is_rfc3339_date_time(pub_date->get_ref<const std::string&>())) {
      return invalid("pub_date is not an RFC 3339 date-time: " + pub_date->get<std::string>());
    }
    release.pub_date = pub_date->get<std::string>();
  }

  if (const nlohmann::json* platforms = member(manifest, "platforms")) {
    if (!platforms->is_object()) return invalid("platforms is not an object");
    // member takes a C string, so the key is copied into a terminated std::string first.
    const nlohmann::json* entry = member(*platforms, std::string(platform_key).c_str());
    // No member for this platform leaves download empty without an error; top-level "url" and
    // "signature" are then not read.
    if (entry) {
      std::string owner = "platform " + std::string(platform_key);
      if (!entry->is_object()) return invalid(owner + " is not an object");
      auto download = read_download(*entry, owner);
      if (!download) return download.error();
      release.download = std::move(*download);
    }
  } else {
    auto download = read_download(manifest, "");
    if (!download) return download.error();
    release.download = std::move(*download);
  }
  return release;
}

}  // namespace lab_plv_desktop
