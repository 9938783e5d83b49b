// One recognition run with whisper.cpp: load the model file, recognise a whole
// sample list in one call while streaming each new line, collect the timed
// segments, release the model.
//
//   auto segments = get_whisper_segments(model_path, std::move(samples), "en",
//                                        [&](std::string_view line) { show(line); });
//   if (!segments) return segments.error();
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "records.hpp"

namespace lab_plv_desktop {

// Receives one recognised line: the newest segment's text exactly as the
// library gives it (not trimmed), or "" when that text is not valid UTF-8.
// The view is valid only during the call. Called on the thread that runs
// get_whisper_segments, inside the library's recognition call, one line at a
// time in segment order; recognition waits while it runs, so it must be quick.
// An exception it throws stops the streaming of further lines and is rethrown
// by get_whisper_segments once the library call has returned and the model is
// released.
using LineCallback = std::function<void(std::string_view line)>;

// Recognises `samples` (mono, 16 kHz, 32-bit float) with the whisper.cpp model
// file at `model_path` (UTF-8) in `language` (a whisper.cpp language code,
// handed over unchecked: "", "auto" or an unknown code get the library's own
// handling), using greedy decoding that carries text context between windows
// and get_n_threads_for_inference() computation threads. The library's own
// logging is switched off for the whole process.
//
// The result holds one Segment per segment the library reports, in its order
// (the order of time): `start`/`end` as format_duration text, `text` trimmed of
// Unicode White_Space. A segment whose text trims to "" still counts; the list
// may be empty. `on_line` is called once per new segment while recognition
// runs, never after the return.
//
// Failures, each ending the run at once (lines already streamed stay delivered):
//   "failed to load model"        the file is missing, unreadable or not a
//                                 model, or the path holds a NUL byte
//   "failed to run model"         the library's run fails; also `language`
//                                 holds a NUL byte, or there are more samples
//                                 than the library's int count can carry
//                                 (max_library_sample_count)
//   "failed to get segment text"  a segment text is null or not valid UTF-8
//
// Blocks from load to release. The samples are released, and the model
// context freed exactly once, before the return on every path. Runs share
// nothing, so concurrent runs each load their own model.
Result<std::vector<Segment>> get_whisper_segments(const std::string& model_path, std::vector<float> samples,
                                                  const std::string& language, const LineCallback& on_line);

// The most samples one library call takes (its count is an int): about 37 h
// of audio at 16 kHz.
inline constexpr std::size_t max_library_sample_count = std::numeric_limits<int>::max();

// Computation threads for the library: 1 on a single processor, otherwise
// min(processors, 6) - 1, so at most 5 and one processor left free on
// machines with 2 to 6. `processors` of 0 counts as 1.
std::int32_t n_threads_for_processors(unsigned processors);

// n_threads_for_processors() of the logical processors online; at least 1.
std::int32_t get_n_threads_for_inference();

// A library timestamp (10 ms units from the start of the samples) as segment
// time text "HH:MM:SS,mmm": hours zero-padded to at least two digits and
// never wrapped at 24, minutes and seconds two digits, milliseconds three.
// The library never reports negative times; they are formatted as 0.
std::string format_duration(std::int64_t timestamp);

namespace detail {
// get_whisper_segments with a lower sample-count limit than the library's, so
// tests can exercise the refusal without gigabytes of samples.
Result<std::vector<Segment>> get_whisper_segments(const std::string& model_path, std::vector<float> samples,
                                                  const std::string& language, const LineCallback& on_line,
                                                  std::size_t max_sample_count);
}  // namespace detail

}  // namespace lab_plv_desktop
