/*
 * Checks the parts of the update check that deal with the release server. These are turning an
 * endpoint template into a URL, validating RFC 3339 timestamps, and parsing the release manifest
 * into a version, notes, a publication date and the download for one platform key such as
 * linux-x86_64. A bad manifest is refused with a message naming the field at fault, while unknown
 * fields are ignored.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "semver.hpp"
#include "update_manifest.hpp"

namespace lab_plv_desktop {
namespace {

TEST(UpdateEndpoint, IsPercentDecodedThenFilledIn) {
  // Has pre-release and build parts, so the test shows {{current_version}} is filled with the full
  // version text.
  const SemVer current = *SemVer::parse("0.0.4-beta.1+7");
  struct Case {
    std::string_view endpoint_template;
    std::string_view url;
  };
  // The template is percent-decoded once, with hex in either case. Then every {{target}}, {{arch}}
  // and {{current_version}} is replaced. A %25 decodes to % and is not decoded again, invalid
  // escapes stay as written, and unknown or unclosed placeholders are left alone.
  const std::vector<Case> cases{
      {"https://parlevo.example/desktop-builds/%7B%7Btarget%7D%7D/%7B%7Barch%7D%7D/latest.json",
       "https://parlevo.example/desktop-builds/linux/x86_64/latest.json"},
      {"https://h/desktop-builds/{{target}}/{{arch}}/latest.json", "https://h/desktop-builds/linux/x86_64/latest.json"},
      {"https://h/%7b%7btarget%7d%7d", "https://h/linux"},  // lower-case hex
      {"https://h/u?v={{current_version}}&again={{current_version}}",
       "https://h/u?v=0.0.4-beta.1+7&again=0.0.4-beta.1+7"},
      {"https://h/{{target}}-{{target}}", "https://h/linux-linux"},
      {"https://h/%257B%257Btarget%257D%257D", "https://h/%7B%7Btarget%7D%7D"},  // decoded once only
      {"https://h/100%/%zz/%4", "https://h/100%/%zz/%4"},                      // not escapes: kept
      {"https://h/a%20b/{{other}}/{{target", "https://h/a b/{{other}}/{{target"},
  };
  for (const auto& [endpoint_template, url] : cases) {
    EXPECT_EQ(resolve_update_endpoint(endpoint_template, current, "linux", "x86_64"), url) << endpoint_template;
  }
  // A platform key joins target and arch with a hyphen.
  EXPECT_EQ(update_platform_key("linux", "x86_64"), "linux-x86_64");
}

TEST(Rfc3339DateTime, AcceptsTheFormAndCalendarDatesOnly) {
  // Valid forms include a leap second, lower-case t and z, fractions of any length and offsets up
  // to +14:00.
  const std::vector<std::string_view> valid{
      "1985-04-12T23:20:50.52Z", "1996-12-19T16:39:57-08:00", "1990-12-31T23:59:60Z", "2024-02-29T00:00:00z",
      "2000-02-29t12:00:00+14:00", "2023-06-01T08:30:00.123456789+05:30",
  };
  // Refused: missing parts, a space in place of T, one-digit fields, and impossible dates. These
  // include 29 February in 2023 or 1900 (a century year not divisible by 400) and 31 April. Also
  // refused: hour 24, minute 60, second 61, an empty fraction, offsets without a colon or of 24
  // hours, and trailing text.
  const std::vector<std::string_view> invalid{
      "", "2023-06-01", "2023-06-01T08:30:00", "2023-06-01 08:30:00Z", "2023-06-01T08:30Z",
      "2023-6-01T08:30:00Z", "2023-13-01T08:30:00Z", "2023-00-01T08:30:00Z", "2023-02-29T08:30:00Z",
      "1900-02-29T08:30:00Z", "2023-04-31T08:30:00Z", "2023-06-01T24:00:00Z", "2023-06-01T08:60:00Z",
      "2023-06-01T08:30:61Z", "2023-06-01T08:30:00.Z", "2023-06-01T08:30:00+0100", "2023-06-01T08:30:00+24:00",
      "2023-06-01T08:30:00Z ", "2023-06-01T08:30:00ZZ", "2023-06-01T08:30:00+01:00x",
  };
  for (std::string_view text : valid) EXPECT_TRUE(is_rfc3339_date_time(text)) << text;
  for (std::string_view text : invalid) EXPECT_FALSE(is_rfc3339_date_time(text)) << '"' << text << '"';
}

TEST(ReleaseManifest, ReadsVersionNotesDateAndThisPlatformsDownload) {
  // The leading v is stripped and only the entry for the requested key is read. The numeric
  // windows entry is not validated, and the top-level url and unknown keys are ignored while
  // platforms is present.
  auto manifest = parse_release_manifest(R"({
    "version": "v0.0.5-rc.1",
    "notes": "Faster.\n- and \"quoted\"",
    "pub_date": "2024-05-01T10:00:00Z",
    "platforms": {
      "darwin-x86_64": {"url": "https://h/mac.tar.gz", "signature": "MAC"},
      "linux-x86_64": {"url": "https://h/linux.tar.gz", "signature": "LINUX"},
      "windows-x86_64": 7
    },
    "url": "https://h/ignored.tar.gz",
    "extra": [1, 2]
  })",
                                         "linux-x86_64");
  ASSERT_TRUE(manifest) << manifest.error().message;
  EXPECT_EQ(manifest->version.to_string(), "0.0.5-rc.1");
  EXPECT_EQ(manifest->notes, "Faster.\n- and \"quoted\"");
  EXPECT_EQ(manifest->pub_date, "2024-05-01T10:00:00Z");
  EXPECT_EQ(manifest->download, (ReleaseDownload{"https://h/linux.tar.gz", "LINUX"}));
}

TEST(ReleaseManifest, FollowsTheKeyRules) {
  struct Case {
    std::string_view name;
    std::string_view body;
    // On success: the version text and whether a download was found.
    std::string_view version = "";
    bool has_download = true;
    std::string_view error = "";
  };
  // version falls back to name when it is absent or null, and any number of leading v characters
  // are stripped. When a platforms object exists, the top-level url and signature are ignored, and
  // a missing entry means no download rather than an error. Without platforms, url and signature
  // are both required.
  const std::vector<Case> cases{
      {"name instead of version", R"({"name": "v1.2.3", "url": "u", "signature": "s"})", "1.2.3"},
      {"version wins over name", R"({"version": "2.0.0", "name": "9.9.9", "url": "u", "signature": "s"})", "2.0.0"},
      {"null version falls back to name", R"({"version": null, "name": "1.0.0", "url": "u", "signature": "s"})",
       "1.0.0"},
      {"every leading v dropped", R"({"version": "vv1.2.3", "url": "u", "signature": "s"})", "1.2.3"},
      {"top-level download", R"({"version": "1.2.3", "url": "u", "signature": "s", "notes": null})", "1.2.3"},
      {"missing platform", R"({"version": "1.2.3", "platforms": {"darwin-x86_64": {"url": "u", "signature": "s"}}})",
       "1.2.3", false},
      {"platforms hide the top-level download",
       R"({"version": "1.2.3", "url": "u", "signature": "s", "platforms": {}})", "1.2.3", false},
      {"missing url", R"({"version": "1.2.3", "signature": "s"})", "", true, "invalid update manifest: no url"},
      {"missing signature", R"({"version": "1.2.3", "url": "u"})", "", true,
       "invalid update manifest: no signature"},
      {"platform without url", R"({"version": "1.2.3", "platforms": {"linux-x86_64": {"signature": "s"}}})", "",
       true, "invalid update manifest: platform linux-x86_64 has no url"},
      {"platform with a numeric signature",
       R"({"version": "1.2.3", "platforms": {"linux-x86_64": {"url": "u", "signature": 5}}})", "", true,
       "invalid update manifest: platform linux-x86_64 has no signature"},
      {"platform not an object", R"({"version": "1.2.3", "platforms": {"linux-x86_64": "u"}})", "", true,
       "invalid update manifest: platform linux-x86_64 is not an object"},
      {"platforms not an object", R"({"version": "1.2.3", "platforms": []})", "", true,
       "invalid update manifest: platforms is not an object"},
      {"bad pub_date", R"({"version": "1.2.3", "url": "u", "signature": "s", "pub_date": "2024-02-30T10:00:00Z"})",
       "", true, "invalid update manifest: pub_date is not an RFC 3339 date-time: 2024-02-30T10:00:00Z"},
      {"numeric pub_date", R"({"version": "1.2.3", "url": "u", "signature": "s", "pub_date": 1700000000})", "", true,
       "invalid update manifest: pub_date is not a string"},
      {"no version", R"({"url": "u", "signature": "s"})", "", true, "invalid update manifest: no version"},
      {"numeric version", R"({"version": 1, "url": "u", "signature": "s"})", "", true,
       "invalid update manifest: version is not a string"},
      {"version not SemVer", R"({"version": "v1.2", "url": "u", "signature": "s"})", "", true,
       "invalid update manifest: version is not a semantic version: v1.2"},
      {"notes not a string", R"({"version": "1.2.3", "url": "u", "signature": "s", "notes": ["a"]})", "", true,
       "invalid update manifest: notes is not a string"},
      {"not JSON", R"({"version": "1.2.3",)", "", true, "invalid update manifest: not a JSON object"},
      {"JSON array", R"([{"version": "1.2.3"}])", "", true, "invalid update manifest: not a JSON object"},
      {"empty body", "", "", true, "invalid update manifest: not a JSON object"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // Errors read "invalid update manifest: " plus the reason. A body that does not parse, a JSON
    // array and an empty body all report not a JSON object.
    auto manifest = parse_release_manifest(test.body, "linux-x86_64");
    if (!test.error.empty()) {
      ASSERT_FALSE(manifest);
      EXPECT_EQ(manifest.error().message, test.error);
      continue;
    }
    // No success case sets notes or pub_date, and a null notes counts as absent. This is why each
    // one expects empty notes and no date.
    ASSERT_TRUE(manifest) << manifest.error().message;
    EXPECT_EQ(manifest->version.to_string(), test.version);
    EXPECT_EQ(manifest->download.has_value(), test.has_download);
    EXPECT_EQ(manifest->notes, "");
    EXPECT_EQ(manifest->pub_date, std::nullopt);
  }
}

}  // namespace
}  // namespace lab_plv_desktop
