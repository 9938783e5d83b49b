// What the update check reads from the update server: the endpoint address
// and the release manifest it returns.
//
//   std::string url = resolve_update_endpoint(
//       "https://host/desktop-builds/%7B%7Btarget%7D%7D/%7B%7Barch%7D%7D/latest.json",
//       *SemVer::parse("0.0.4"), "linux", "x86_64");
//   // "https://host/desktop-builds/linux/x86_64/latest.json"
//   auto manifest = parse_release_manifest(body, update_platform_key("linux", "x86_64"));
//
// A manifest is a JSON object; the keys read are below, all others ignored:
//   "version" (or, when absent, "name"): string, required; leading "v"
//       characters are dropped and the rest must be a SemVer 2.0.0 version.
//   "notes": string, optional (absent means empty).
//   "pub_date": string, optional, an RFC 3339 date-time.
//   "platforms": object, optional; the member named by the platform key is an
//       object with the strings "url" and "signature". Members for other
//       platforms are not looked at.
//   "url", "signature": strings, required when "platforms" is absent.
// A JSON null counts as an absent key.
#pragma once

#include "percent_encoding.hpp"

#include <optional>
#include <string>
#include <string_view>

#include "semver.hpp"
#include "update_result.hpp"

namespace lab_plv_desktop {

// Where this platform's archive is, and its signature (Base64 of the text of
// a minisign signature file), as the manifest gives them.
struct ReleaseDownload {
  std::string url;
  std::string signature;

  friend bool operator==(const ReleaseDownload&, const ReleaseDownload&) = default;
};

struct ReleaseManifest {
  SemVer version;
  std::string notes;                        // exactly as given; empty when absent
  std::optional<std::string> pub_date;      // as given, a valid RFC 3339 date-time
  // nullopt when "platforms" has no member for this platform: the release
  // offers nothing to this installation.
  std::optional<ReleaseDownload> download;
};

// The manifest address: `endpoint_template` percent-decoded, then every
// "{{current_version}}" replaced by the canonical text of `current_version`,
// every "{{target}}" by `target` and every "{{arch}}" by `arch`.
std::string resolve_update_endpoint(std::string_view endpoint_template, const SemVer& current_version,
                                    std::string_view target, std::string_view arch);

// target + "-" + arch, e.g. "linux-x86_64": the member of "platforms" read.
std::string update_platform_key(std::string_view target, std::string_view arch);

// True for a complete RFC 3339 date-time ("1985-04-12T23:20:50.52Z",
// "1996-12-19T16:39:57-08:00"): "T" or "t" between date and time, "Z", "z" or
// a "+hh:mm"/"-hh:mm" offset, calendar-valid day (leap years included), hour
// 00-23, minute 00-59, second 00-60, any number of fraction digits.
bool is_rfc3339_date_time(std::string_view text);

// Reads a manifest body for the platform `platform_key`. A body that breaks
// the rules above fails with "invalid update manifest: " and the reason.
UpdateResult<ReleaseManifest> parse_release_manifest(std::string_view body, std::string_view platform_key);

}  // namespace lab_plv_desktop
