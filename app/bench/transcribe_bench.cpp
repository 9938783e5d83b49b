// Transcription speed: transcribe end to end against FFmpeg + whisper-cli on
// the same five minutes of synthetic speech, per synthetic model.
//
//   parlevo_transcribe_bench [--runs N] [tiny|base]...   (default: 1 run, both models)
//
// The speech is one espeak-ng paragraph repeated to 300 s, written as a WAV
// file (22.05 kHz mono, 16-bit). Both sides start from that same file:
//   ours      transcribe_with_model_file: the converter beside this executable
//             to raw 16 kHz float samples, then get_whisper_segments (model
//             load, greedy best-of-1 recognition with text context carried,
//             get_n_threads_for_inference() threads, flash attention on as in
//             whisper.cpp's context defaults);
//   baseline  the same FFmpeg to a 16 kHz mono 16-bit WAV, then whisper-cli
//             of the same whisper.cpp source on it with the same model, thread
//             count and decoding (-bs 1 -bo 1 -fa, language "en").
// Prints wall times and the ratio ours / baseline (below 1: ours is faster);
// with --runs N each side's best of N counts. Never fails on timing: the exit
// status is non-zero only when a run cannot be made.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "build_config.hpp"
#include "child_process.hpp"
#include "commands.hpp"
#include "data_paths.hpp"
#include "recognition.hpp"
#include "temp_dir.hpp"

namespace {

using namespace lab_plv_desktop;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr double speech_seconds = 300.0;
constexpr const char* language = "en";

constexpr const char* paragraph =
    "Welcome back to the show. Today we talk about the history of radio, from the first experiments "
    "with spark transmitters to the small stations that fill the evening with music and news. Our guest "
    "has spent twenty years restoring old receivers, and she explains why the warm sound of a valve set "
    "still draws people to flea markets on Sunday mornings. Later in the episode we answer questions from "
    "listeners about antennas, batteries and the best time of night to hear distant voices.";

// Counts the streamed lines; the benchmark keeps no text.
class CountingEvents final : public EventSink {
 public:
  void emit(std::string_view, std::string) override { ++lines; }
  std::size_t lines = 0;
};

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs `program`; on failure reports it and returns nullopt.
std::optional<ChildOutput> run_checked(const std::string& program, const std::vector<std::string>& arguments) {
  std::error_code error;
  auto run = run_program(program, arguments, error);
  if (!run) {
    std::fprintf(stderr, "cannot start %s: %s\n", program.c_str(), error.message().c_str());
    return std::nullopt;
  }
  if (!run->status.success()) {
    std::fprintf(stderr, "%s failed (exit %d, signal %d):\n%s\n", program.c_str(), run->status.code,
                 run->status.signal, run->error_output.c_str());
    return std::nullopt;
  }
  return run;
}

// whisper-cli prints one "[start --> end]  text" line per segment.
std::size_t count_segment_lines(const std::string& output) {
  std::size_t count = 0;
  std::size_t start = 0;
  while (start < output.size()) {
    std::size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    if (output.compare(start, 1, "[") == 0) ++count;
    start = end + 1;
  }
  return count;
}

struct Timing {
  double seconds = 0;
  std::size_t segments = 0;
};

struct BaselineTiming {
  double conversion_seconds = 0;
  double recognition_seconds = 0;
  std::size_t segments = 0;
  double total() const { return conversion_seconds + recognition_seconds; }
};

}  // namespace

int main(int argc, char** argv) {
  int runs = 1;
  std::vector<std::string> models;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--runs" && i + 1 < argc) {
      runs = std::atoi(argv[++i]);
    } else if (arg == "tiny" || arg == "base") {
      models.emplace_back(arg);
    } else {
      runs = 0;
      break;
    }
  }
  if (runs <= 0) {
    std::fprintf(stderr, "usage: %s [--runs N > 0] [tiny|base]...\n", argv[0]);
    return 2;
  }
  if (models.empty()) models = {"tiny", "base"};

  auto converter = program_beside_executable("ffmpeg");
  const std::string whisper_cli = PARLEVO_WHISPER_CLI;
  for (const std::string& program : {converter.value_or("ffmpeg"), whisper_cli}) {
    if (!fs::exists(program)) {
      std::fprintf(stderr, "missing %s: build the parlevo_benchmarks target\n", program.c_str());
      return 1;
    }
  }

  testing::TempDir scratch;
  testing::ScopedEnv data_home("XDG_DATA_HOME", (scratch / "data").native());
  AppHandle handle(std::string(build_config::identifier), std::make_shared<CountingEvents>());
  if (!create_app_data_dir(handle)) {
    std::fprintf(stderr, "cannot create the application data directory\n");
    return 1;
  }

  std::printf("Generating %.0f s of espeak-ng speech (one paragraph repeated, 22.05 kHz mono WAV)...\n",
              speech_seconds);
  const std::string sentence_wav = (scratch / "paragraph.wav").native();
  const std::string speech_wav = (scratch / "speech.wav").native();
  if (!run_checked("/usr/bin/espeak-ng", {"-v", "en-us", "-w", sentence_wav, paragraph}) ||
      !run_checked(*converter, {"-nostdin", "-loglevel", "error", "-y", "-stream_loop", "-1", "-i", sentence_wav,
                                "-t", std::to_string(speech_seconds), "-c:a", "pcm_s16le", speech_wav})) {
    return 1;
  }

  const std::int32_t threads = get_n_threads_for_inference();
  std::printf("Threads: %d (get_n_threads_for_inference, %u logical processors); runs per side: %d\n\n", threads,
              std::thread::hardware_concurrency(), runs);

  for (const std::string& model : models) {
    const std::string model_path = std::string(PARLEVO_BENCH_MODELS_DIR) + "/ggml-" + model + ".bin";
    if (!fs::exists(model_path)) {
      std::fprintf(stderr, "missing %s: build the parlevo_benchmarks target\n", model_path.c_str());
      return 1;
    }

    std::optional<Timing> ours;
    std::optional<BaselineTiming> baseline;
    for (int run = 0; run < runs; ++run) {
      auto start = Clock::now();
      auto segments = transcribe_with_model_file(handle, language, speech_wav, model_path);
      const double seconds = seconds_since(start);
      if (!segments) {
        std::fprintf(stderr, "transcribe failed: %s\n", segments.error().message.c_str());
        return 1;
      }
      if (!ours || seconds < ours->seconds) ours = Timing{seconds, segments->size()};

      const std::string wav16 = (scratch / "speech-16k.wav").native();
      BaselineTiming timing;
      start = Clock::now();
      if (!run_checked(*converter, {"-nostdin", "-loglevel", "error", "-y", "-i", speech_wav, "-ar", "16000", "-ac",
                                    "1", "-c:a", "pcm_s16le", wav16})) {
        return 1;
      }
      timing.conversion_seconds = seconds_since(start);
      start = Clock::now();
      auto recognised = run_checked(whisper_cli, {"-m", model_path, "-f", wav16, "-l", language, "-t",
                                                  std::to_string(threads), "-bs", "1", "-bo", "1", "-fa", "-np"});
      timing.recognition_seconds = seconds_since(start);
      if (!recognised) return 1;
      timing.segments = count_segment_lines(recognised->output);
      fs::remove(wav16);
      if (!baseline || timing.total() < baseline->total()) baseline = timing;
    }

    std::printf("Model %s (%s, %.0f MB)\n", model.c_str(), model_path.c_str(),
                static_cast<double>(fs::file_size(model_path)) / 1e6);
    std::printf("  transcribe (conversion + recognition)   %7.2f s  %5.1fx real time  %zu segments\n",
                ours->seconds, speech_seconds / ours->seconds, ours->segments);
    std::printf("  ffmpeg to 16 kHz WAV                    %7.2f s\n", baseline->conversion_seconds);
    std::printf("  whisper-cli -bs 1 -bo 1 -fa -t %-2d       %7.2f s                    %zu segments\n", threads,
                baseline->recognition_seconds, baseline->segments);
    std::printf("  ffmpeg + whisper-cli                    %7.2f s  %5.1fx real time\n", baseline->total(),
                speech_seconds / baseline->total());
    std::printf("  ratio transcribe / (ffmpeg + whisper-cli)  %.3f\n\n", ours->seconds / baseline->total());
  }
  return 0;
}
