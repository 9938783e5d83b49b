/*
 * Checks that transcript segments convert to SRT, WebVTT, a podcast JSON document and plain text,
 * and that HH:MM:SS,mmm segment times and format names parse.
 */
#include <gtest/gtest.h>

#include "transcript_formats.hpp"

namespace lab_plv_desktop {
namespace {

// Makes count segments whose start cycles through 00:00:00,000 to 00:00:09,000, with end and text
// fixed as e and t.
std::vector<Segment> numbered(int count) {
  std::vector<Segment> segments;
  for (int i = 0; i < count; ++i) segments.push_back({"00:00:0" + std::to_string(i % 10) + ",000", "e", "t"});
  return segments;
}

TEST(Srt, BuildsEntriesExactlyAsPublished) {
  struct Case {
    std::string name;
    std::vector<Segment> segments;
    std::string srt;
  };
  // Each SRT entry is a 1-based number, a "start --> end" line, the text and a blank line. Times
  // and text pass through untouched, so empty text still takes its own line and leading or
  // trailing spaces are kept.
  const std::vector<Case> cases{
      {"empty", {}, ""},
      {"three lines",
       {{"00:00:00,000", "00:00:01,500", "One"}, {"00:00:01,500", "00:00:03,000", "Two"},
        {"00:00:03,000", "100:00:04,250", "Three"}},
       "1\n00:00:00,000 --> 00:00:01,500\nOne\n\n2\n00:00:01,500 --> 00:00:03,000\nTwo\n\n"
       "3\n00:00:03,000 --> 100:00:04,250\nThree\n\n"},
      {"emptied text and kept spaces",
       {{"a", "b", ""}, {"c", "d", "  spaced  "}},
       "1\na --> b\n\n\n2\nc --> d\n  spaced  \n\n"},
      {"multi-line text", {{"a", "b", "first\nsecond"}}, "1\na --> b\nfirst\nsecond\n\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(to_srt(c.segments), c.srt) << c.name;
}

TEST(Srt, NumbersOnPastNineWithoutLeadingZeros) {
  std::string srt = to_srt(numbered(11));
  // Numbering goes on as 10 and 11 without padding, and only LF line ends are used.
  EXPECT_NE(srt.find("\n\n10\n"), std::string::npos);
  EXPECT_NE(srt.find("\n\n11\n"), std::string::npos);
  EXPECT_EQ(srt.find("\n\n01\n"), std::string::npos);
  EXPECT_EQ(srt.find('\r'), std::string::npos);
}

TEST(Vtt, HeaderDotTimesAndEscapedText) {
  // Commas in times become dots, and &, < and > are escaped. Blank lines inside the text collapse,
  // so a cue cannot end early.
  std::vector<Segment> segments{{"00:00:00,000", "00:00:01,500", "a < b & c --> d"},
                                {"01:02:03,004", "01:02:04,000", "x\n\ny"}};
  EXPECT_EQ(to_vtt(segments),
            "WEBVTT\n\n00:00:00.000 --> 00:00:01.500\na &lt; b &amp; c --&gt; d\n\n"
            "01:02:03.004 --> 01:02:04.000\nx\ny\n\n");
}

TEST(PodcastJson, TimesInSecondsAndBodies) {
  // 01:00:02,000 is 3600 + 2 = 3602 seconds, and 00:00:01,250 is 1.25.
  std::vector<Segment> segments{{"00:00:01,250", "01:00:02,000", "Hi \"there\""}};
  auto document = nlohmann::json::parse(to_podcast_json(segments));
  EXPECT_EQ(document["version"], "1.0.0");
  ASSERT_EQ(document["segments"].size(), 1u);
  EXPECT_DOUBLE_EQ(document["segments"][0]["startTime"].get<double>(), 1.25);
  EXPECT_DOUBLE_EQ(document["segments"][0]["endTime"].get<double>(), 3602.0);
  EXPECT_EQ(document["segments"][0]["body"], "Hi \"there\"");
  EXPECT_EQ(nlohmann::json::parse(to_podcast_json({}))["segments"], nlohmann::json::array());
}

TEST(SegmentTime, ParsesOnlyWellFormedTexts) {
  // 123:00:00,500 is 123 × 3600 + 0.5 = 442800.5 s. Hours have no upper bound, but minutes must be
  // under 60, the separator a comma and the milliseconds three digits.
  const std::vector<std::pair<std::string, std::optional<double>>> cases{
      {"00:00:00,000", 0.0}, {"00:01:02,003", 62.003}, {"123:00:00,500", 442800.5},
      {"00:00:00.000", std::nullopt}, {"00:60:00,000", std::nullopt}, {"0:0,000", std::nullopt},
      {"aa:00:00,000", std::nullopt}, {"00:00:00,00", std::nullopt}, {"", std::nullopt}};
  for (const auto& [text, seconds] : cases) {
    auto parsed = segment_time_seconds(text);
    ASSERT_EQ(parsed.has_value(), seconds.has_value()) << text;
    if (seconds) EXPECT_NEAR(*parsed, *seconds, 1e-9) << text;
  }
}

TEST(TranscriptFormat, NamesParse) {
  EXPECT_EQ(parse_transcript_format("podcast-json"), TranscriptFormat::podcast_json);
  // Format names match case-sensitively.
  EXPECT_EQ(parse_transcript_format("SRT"), std::nullopt);
  // Plain text is each segment's text followed by a newline.
  EXPECT_EQ(format_transcript(numbered(1), TranscriptFormat::txt), "t\n");
}

}  // namespace
}  // namespace lab_plv_desktop
