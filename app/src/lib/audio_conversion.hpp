// Audio conversion: the audio file the user picked becomes the sample list
// that recognition needs (mono, 16 000 samples per second, 32-bit float).
//
// The backend decodes no audio itself. It runs the converter, the "ffmpeg"
// executable shipped in the directory of the running executable, which writes
// a raw-sample file: headerless little-endian IEEE 754 32-bit floats, mono,
// 16 kHz, 64 000 bytes per second of audio. decode_mp3 reads that file back,
// removes it and returns the samples. Any container and codec the converter
// reads is accepted, whatever the routine's name says.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records.hpp"

namespace lab_plv_desktop {

// Converts `audio` (an absolute path, UTF-8 text) into samples, through the
// raw-sample file `pcm_path` (an absolute path that does not exist yet, from
// get_temp_pcm_file_path). Blocks until the converter has ended; no time limit.
//
// Errors:
//   "failed to find ffmpeg"      the running executable's directory is unknown
//   "failed to decode mp3"       `audio` or `pcm_path` is not an absolute path
//                                (nothing is started: a leading "-" or a
//                                protocol prefix such as "http:" would change
//                                what the converter does); the converter
//                                cannot be started; it ended with a non-zero
//                                status or was killed by a signal
//   "failed to read pcm file"    the converter ended well but left no
//                                readable regular file at `pcm_path`
//   "failed to remove pcm file"  the file was read but cannot be removed
//
// Once the converter has run, the raw-sample file is gone on return, on
// success and on every failure, unless it cannot be removed. Before that,
// nothing at `pcm_path` is touched: it is not ours.
// A trailing partial sample (one to three bytes) is dropped.
Result<std::vector<float>> decode_mp3(const std::string& audio, const std::string& pcm_path);

// decode_mp3 with the converter looked for in `converter_dir` instead of the
// running executable's directory; nullopt stands for a directory that could
// not be determined.
Result<std::vector<float>> decode_mp3(const std::optional<std::filesystem::path>& converter_dir,
                                      const std::string& audio, const std::string& pcm_path);

// The converter's eleven arguments (argv[1] to argv[11]), in order:
// -i <audio> -f f32le -acodec pcm_f32le -ac 1 -ar 16000 <pcm_path>.
std::vector<std::string> converter_arguments(const std::string& audio, const std::string& pcm_path);

// True for a path that the converter can only take as a local file: an
// absolute path. Its other characters (spaces, quotes, non-ASCII, ":") do
// not matter.
bool is_converter_file_path(std::string_view path);

// Reads a raw-sample file straight into the sample list: one buffer, sized
// from the file's length (a trailing partial sample is not read). Fails with
// "failed to read pcm file" when `path` names no readable regular file (a
// FIFO is refused, never waited on). Does not remove the file.
Result<std::vector<float>> read_pcm_file(const std::string& path);

}  // namespace lab_plv_desktop
