// Text forms of a transcript for export: SubRip as the page publishes it,
// WebVTT, the podcast namespace's JSON transcript, plain text and our own JSON.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "records.hpp"

namespace lab_plv_desktop {

enum class TranscriptFormat { srt, vtt, json, podcast_json, txt };

// "srt", "vtt", "json", "podcast-json", "txt".
std::optional<TranscriptFormat> parse_transcript_format(std::string_view name);

// SubRip: per entry "n\n" + start + " --> " + end + "\n" + text + "\n\n", numbered
// from 1, LF only; times and text exactly as given. Empty list → "".
std::string to_srt(std::span<const Segment> segments);

// WebVTT: "WEBVTT" header, cue times with "." before the milliseconds, cue text
// with "&", "<" and ">" escaped and line breaks folded so no cue holds a blank line.
std::string to_vtt(std::span<const Segment> segments);

// {"version":"1.0.0","segments":[{"startTime":s,"endTime":s,"body":text}...]}
// with times in seconds.
std::string to_podcast_json(std::span<const Segment> segments);

// One line per segment text.
std::string to_txt(std::span<const Segment> segments);

// The bridge's JSON form: an array of {"end","start","text"} objects.
std::string to_segments_json(std::span<const Segment> segments);

std::string format_transcript(std::span<const Segment> segments, TranscriptFormat format);

// Seconds of a segment time text "H+:MM:SS,mmm"; nullopt when malformed.
std::optional<double> segment_time_seconds(std::string_view time);

}  // namespace lab_plv_desktop
