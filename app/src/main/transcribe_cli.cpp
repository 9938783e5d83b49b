// parlevo-transcribe: the headless companion of the desktop app, for batch
// work, scripts and benchmarks. Same pipeline, same data directory.
//
//   parlevo-transcribe [--lang CODE] [--model-file PATH | --model TYPE]
//                      [--format srt|vtt|json|podcast-json|txt] [-o FILE] AUDIO
//
// Streamed lines and download progress go to stderr, the transcript to stdout
// or FILE. On failure the error message goes to stderr and the status is 1
// (2 for a usage error).
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>

#include "build_config.hpp"
#include "commands.hpp"
#include "data_paths.hpp"
#include "transcript_formats.hpp"

using namespace lab_plv_desktop;

namespace {

constexpr const char* usage =
    "usage: parlevo-transcribe [--lang CODE] [--model-file PATH | --model TYPE]\n"
    "                          [--format srt|vtt|json|podcast-json|txt] [-o FILE] AUDIO\n"
    "\n"
    "  --lang CODE        language of the speech (default: auto)\n"
    "  --model TYPE       model type, downloaded once into the data directory (default: base)\n"
    "  --model-file PATH  a whisper.cpp model file to use instead\n"
    "  --format NAME      output format (default: srt)\n"
    "  -o FILE            write the transcript to FILE instead of stdout\n";

// Shows events on stderr: download progress on one line, recognised lines as they come.
class TerminalEvents final : public EventSink {
 public:
  void emit(std::string_view event, std::string payload_json) override {
    // With exceptions off, bad JSON gives a discarded value, which is not an object, so contains
    // finds nothing and the event is ignored.
    auto payload = nlohmann::json::parse(payload_json, nullptr, false);
    // Keeps a progress line and a recognised line from interleaving when emit is called from more
    // than one thread.
    std::lock_guard lock(mutex_);
    if (event == "model_download" && payload.contains("progress")) {
      // The leading "\r" returns to the start of the line, so each percentage overwrites the last,
      // e.g. "\rdownloading model:  42%"; the newline comes only at 100 or more, so later output
      // starts on a fresh line.
      std::fprintf(stderr, "\rdownloading model: %3d%%%s", payload["progress"].get<int>(),
                   payload["progress"].get<int>() >= 100 ? "\n" : "");
    } else if (event == "transcription_line" && payload.contains("text")) {
      std::fprintf(stderr, "%s\n", payload["text"].get<std::string>().c_str());
    }
  }

 private:
  std::mutex mutex_;
};

// The defaults match those printed in the usage text.
struct Options {
  std::string lang = "auto";
  std::string model_type = "base";
  std::optional<std::string> model_file;
  TranscriptFormat format = TranscriptFormat::srt;
  std::optional<std::string> output;
  std::string audio;
};

// Returns nullopt on any usage error: an unknown option, an option with no value after it, a
// second audio path, an unknown format, no audio path, or both --model and --model-file.
std::optional<Options> parse_options(int argc, char** argv) {
  Options options;
  bool have_audio = false;
  bool have_model_type = false;
  bool options_ended = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Advances i past the value it consumes. When the option is the last argument it returns
    // nullopt, so the option falls through to the final else and is refused, e.g. "AUDIO --lang".
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string(argv[++i]);
    };
    std::optional<std::string> v;
    // A word not starting with '-', the lone "-", and every word after "--" count as the audio
    // path, so "-- -x.mp3" takes "-x.mp3" as the audio.
    if (options_ended || arg.empty() || arg[0] != '-' || arg == "-") {
      if (have_audio) return std::nullopt;
      options.audio = arg;
      have_audio = true;
    } else if (arg == "--") {
      options_ended = true;
    } else if (arg == "--lang" && (v = value())) {
      options.lang = *v;
    } else if (arg == "--model" && (v = value())) {
      options.model_type = *v;
      have_model_type = true;
    } else if (arg == "--model-file" && (v = value())) {
      options.model_file = *v;
    } else if (arg == "--format" && (v = value())) {
      auto format = parse_transcript_format(*v);
      if (!format) return std::nullopt;
      options.format = *format;
    } else if (arg == "-o" && (v = value())) {
      options.output = *v;
    } else {
      return std::nullopt;
    }
  }
  // Only an explicit --model conflicts with --model-file; the default model type does not.
  if (!have_audio || (have_model_type && options.model_file)) return std::nullopt;
  return options;
}

int fail(const AppError& error) {
  std::fprintf(stderr, "%s\n", error.message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  // --help or -h is honoured only as the sole argument; elsewhere it is an unknown option and
  // gives the usage error with status 2.
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(usage, stdout);
    return 0;
  }
  auto options = parse_options(argc, argv);
  if (!options) {
    std::fputs(usage, stderr);
    return 2;
  }

  AppHandle handle(std::string(build_config::identifier), std::make_shared<TerminalEvents>());
  // Created first, since the model download and the raw-sample file both live under the data
  // directory.
  if (auto created = create_app_data_dir(handle); !created) return fail(created.error());

  // The converter takes only absolute paths; a relative one is the user's own file.
  std::error_code error;
  std::string audio = std::filesystem::absolute(options->audio, error).string();
  // When the absolute path cannot be formed, the text as given is passed on unchanged.
  if (error) audio = options->audio;

  std::string model_path;
  if (options->model_file) {
    model_path = std::filesystem::absolute(*options->model_file, error).string();
  } else {
    // Downloads the model only when absent, with progress shown on stderr through TerminalEvents;
    // the path is resolved afterwards.
    if (auto ready = init_model(handle, options->model_type); !ready) return fail(ready.error());
    auto path = get_model_path(handle, options->model_type);
    if (!path) return fail(path.error());
    model_path = *path;
  }

  auto segments = transcribe_with_model_file(handle, options->lang, audio, model_path);
  if (!segments) return fail(segments.error());

  const std::string text = format_transcript(*segments, options->format);
  if (options->output) {
    // Binary mode writes the transcript bytes unchanged, and trunc replaces any earlier content of
    // the file.
    std::ofstream out(*options->output, std::ios::binary | std::ios::trunc);
    out << text;
    // Closing before the check makes a failure during the final flush count as a write failure.
    out.close();
    if (!out) {
      std::fprintf(stderr, "cannot write %s\n", options->output->c_str());
      return 1;
    }
  } else {
    std::fwrite(text.data(), 1, text.size(), stdout);
    // A failed flush of stdout, such as to a closed pipe, gives status 1.
    if (std::fflush(stdout) != 0) return 1;
  }
  return 0;
}
