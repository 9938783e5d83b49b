/*
 * Turns a list of transcript segments into the export texts named by TranscriptFormat, each one
 * built by appending to a single string. format_transcript picks the writer for the enum value,
 * and parse_transcript_format maps the command names onto that enum. The podcast JSON needs
 * seconds, so it converts each start and end text through segment_time_seconds, which parses
 * "H:MM:SS,mmm".
 */
#include "transcript_formats.hpp"

#include <charconv>

#include <nlohmann/json.hpp>

namespace lab_plv_desktop {
namespace {

// Accepts only text that from_chars reads entirely as a long long; trailing characters or a value
// beyond long long give nullopt.
std::optional<long long> parse_digits(std::string_view text) {
  if (text.empty()) return std::nullopt;
  long long value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<TranscriptFormat> parse_transcript_format(std::string_view name) {
  if (name == "srt") return TranscriptFormat::srt;
  if (name == "vtt") return TranscriptFormat::vtt;
  if (name == "json") return TranscriptFormat::json;
  if (name == "podcast-json") return TranscriptFormat::podcast_json;
  if (name == "txt") return TranscriptFormat::txt;
  return std::nullopt;
}

std::string to_srt(std::span<const Segment> segments) {
  std::string out;
  std::size_t number = 0;
  for (const Segment& segment : segments) {
    out += std::to_string(++number);
    out += '\n';
    out += segment.start;
    out += " --> ";
    out += segment.end;
    out += '\n';
    out += segment.text;
    out += "\n\n";
  }
  return out;
}

std::string to_vtt(std::span<const Segment> segments) {
  // Only the last comma is swapped, so "00:01:02,500" becomes "00:01:02.500".
  auto cue_time = [](std::string time) {
    if (auto comma = time.rfind(','); comma != std::string::npos) time[comma] = '.';
    return time;
  };
  std::string out = "WEBVTT\n\n";
  for (const Segment& segment : segments) {
    out += cue_time(segment.start) + " --> " + cue_time(segment.end) + "\n";
    // Tracks whether the cue's current output line holds a character yet; a break is written only
    // after text, so leading or repeated breaks collapse into none.
    bool line_has_text = false;
    for (char c : segment.text) {
      switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        // A carriage return is dropped without touching line_has_text, so CRLF breaks behave like
        // LF.
        case '\r': continue;
        case '\n':
          // An empty line would end the cue early.
          if (line_has_text) out += '\n';
          line_has_text = false;
          continue;
        default: out += c;
      }
      line_has_text = true;
    }
    // Text ending in a break leaves a trailing '\n' with line_has_text false, which is removed so
    // that "\n\n" closes the cue with one blank line; for "a\n" the output is "a" then "\n\n". For
    // empty text the check keeps the time line's own '\n'.
    if (!out.empty() && out.back() == '\n' && !line_has_text && !segment.text.empty()) out.pop_back();
    out += "\n\n";
  }
  return out;
}

std::string to_podcast_json(std::span<const Segment> segments) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const Segment& segment : segments) {
    // A time that does not parse is written as 0 seconds instead of failing the export.
    list.push_back({{"startTime", segment_time_seconds(segment.start).value_or(0.0)},
                    {"endTime", segment_time_seconds(segment.end).value_or(0.0)},
                    {"body", segment.text}});
  }
  nlohmann::ordered_json document{{"version", "1.0.0"}, {"segments", std::move(list)}};
  // The replace handler writes invalid UTF-8 in segment text as U+FFFD rather than throwing.
  return document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::string to_txt(std::span<const Segment> segments) {
  std::string out;
  for (const Segment& segment : segments) out += segment.text + "\n";
  return out;
}

std::string to_segments_json(std::span<const Segment> segments) {
  nlohmann::json list = nlohmann::json::array();
  // Each element goes through nlohmann's to_json conversion for Segment; dump(-1) gives a compact
  // single line.
  for (const Segment& segment : segments) list.push_back(segment);
  return list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::string format_transcript(std::span<const Segment> segments, TranscriptFormat format) {
  switch (format) {
    case TranscriptFormat::srt: return to_srt(segments);
    case TranscriptFormat::vtt: return to_vtt(segments);
    case TranscriptFormat::json: return to_segments_json(segments);
    case TranscriptFormat::podcast_json: return to_podcast_json(segments);
    case TranscriptFormat::txt: return to_txt(segments);
  }
  // Reached only for a value outside the enumerators, for example one cast from an integer.
  return {};
}

std::optional<double> segment_time_seconds(std::string_view time) {
  auto comma = time.rfind(',');
  // The comma must be followed by exactly three characters, the milliseconds.
  if (comma == std::string_view::npos || time.size() - comma != 4) return std::nullopt;
  auto seconds_colon = time.rfind(':', comma);
  // seconds_colon of 0 is rejected because seconds_colon - 1 would wrap around; everything before
  // the second colon from the right becomes the hours, so hours may have any number of digits.
  if (seconds_colon == std::string_view::npos || seconds_colon == 0) return std::nullopt;
  auto minutes_colon = time.rfind(':', seconds_colon - 1);
  if (minutes_colon == std::string_view::npos) return std::nullopt;
  auto hours = parse_digits(time.substr(0, minutes_colon));
  auto minutes = parse_digits(time.substr(minutes_colon + 1, seconds_colon - minutes_colon - 1));
  auto seconds = parse_digits(time.substr(seconds_colon + 1, comma - seconds_colon - 1));
  auto millis = parse_digits(time.substr(comma + 1));
  if (!hours || !minutes || !seconds || !millis || *minutes > 59 || *seconds > 59) return std::nullopt;
  // For "1:02:03,450": 1 * 3600 + 2 * 60 + 3 = 3723, plus 450 / 1000, giving 3723.45.
  return static_cast<double>(*hours * 3600 + *minutes * 60 + *seconds) + static_cast<double>(*millis) / 1000.0;
}

}  // namespace lab_plv_desktop
