// Audio conversion benchmark: memory and time of decode_mp3 on a long episode.
//
//   parlevo_conversion_bench [minutes]      (default 60)
//
// Generates a mono MP3 of the given length with the system's ffmpeg, converts
// it with decode_mp3 (the same ffmpeg as converter) and prints the peak
// resident memory that the conversion added to this process, against a
// two-buffer read measured in the same run (the raw-sample file read whole
// into a byte buffer, then copied into the sample list) and against the
// two-buffer figure of 2 x 64 000 bytes per second of audio. Prints figures;
// never fails on them.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "audio_conversion.hpp"
#include "child_process.hpp"
#include "process_memory.hpp"

using namespace lab_plv_desktop;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* system_ffmpeg = "/usr/bin/ffmpeg";

class ScratchDir {
 public:
  ScratchDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/parlevo-bench-XXXXXX";
    if (!mkdtemp(pattern.data())) {
      std::perror("mkdtemp");
      std::exit(1);
    }
    path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code error;
    fs::remove_all(path_, error);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

using bench::reset_peak_rss;
using bench::status_bytes;

struct Peak {
  long long before = 0;  // RSS when the measurement started
  long long peak = 0;    // VmHWM when it ended
  double seconds = 0;
  long long added() const { return peak - before; }
};

template <class Work>
Peak measure(Work&& work) {
  Peak result;
  reset_peak_rss();
  result.before = status_bytes("VmRSS");
  auto start = Clock::now();
  work();
  result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  result.peak = status_bytes("VmHWM");
  return result;
}

double megabytes(long long bytes) { return static_cast<double>(bytes) / 1e6; }

bool run_or_report(const std::string& program, const std::vector<std::string>& arguments) {
  std::error_code error;
  auto run = run_program(program, arguments, error);
  if (!run) {
    std::fprintf(stderr, "cannot start %s: %s\n", program.c_str(), error.message().c_str());
    return false;
  }
  if (!run->status.success()) {
    std::fprintf(stderr, "%s failed:\n%s\n", program.c_str(), run->error_output.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int minutes = argc > 1 ? std::atoi(argv[1]) : 60;
  if (minutes <= 0 || !fs::exists(system_ffmpeg)) {
    std::fprintf(stderr, "usage: %s [minutes > 0]; needs %s\n", argv[0], system_ffmpeg);
    return 2;
  }
  const double audio_seconds = minutes * 60.0;
  const double raw_bytes = audio_seconds * 64000.0;

  ScratchDir scratch;
  fs::create_symlink(system_ffmpeg, scratch.path() / "ffmpeg");
  const std::string audio = (scratch.path() / "episode.mp3").native();

  std::printf("Generating a %d-minute mono MP3 (440 Hz sine with pink noise, 44.1 kHz, 64 kbit/s)...\n", minutes);
  auto generate_start = Clock::now();
  const std::string duration = std::to_string(minutes * 60);
  if (!run_or_report(system_ffmpeg, {"-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                                     "sine=frequency=440:sample_rate=44100:duration=" + duration, "-f", "lavfi",
                                     "-i", "anoisesrc=color=pink:amplitude=0.05:sample_rate=44100:duration=" + duration,
                                     "-filter_complex", "amix=inputs=2", "-ac", "1", "-b:a", "64k", audio})) {
    return 1;
  }
  std::printf("  %.1f s, %.1f MB of MP3\n\n", std::chrono::duration<double>(Clock::now() - generate_start).count(),
              megabytes(static_cast<long long>(fs::file_size(audio))));
  if (!reset_peak_rss()) std::printf("note: cannot reset the peak-RSS mark; later peaks include earlier ones\n");

  // decode_mp3: the raw-sample file is read straight into the sample list.
  std::size_t sample_count = 0;
  bool decoded = false;
  Peak ours = measure([&] {
    auto samples = decode_mp3(scratch.path(), audio, (scratch.path() / "ours.pcm").native());
    decoded = samples.ok();
    if (decoded) sample_count = samples->size();
  });
  if (!decoded) {
    std::fprintf(stderr, "decode_mp3 failed\n");
    return 1;
  }

  // Baseline: the same conversion, then the raw-sample file read into a byte
  // buffer and copied into a second buffer, the sample list.
  const std::string baseline_pcm = (scratch.path() / "baseline.pcm").native();
  auto convert_start = Clock::now();
  if (!run_or_report(system_ffmpeg, converter_arguments(audio, baseline_pcm))) return 1;
  const double converter_seconds = std::chrono::duration<double>(Clock::now() - convert_start).count();
  std::size_t baseline_count = 0;
  Peak baseline = measure([&] {
    std::ifstream in(baseline_pcm, std::ios::binary);
    std::vector<char> bytes(fs::file_size(baseline_pcm));
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    std::vector<float> samples(bytes.size() / 4);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 4);
    baseline_count = samples.size();
  });
  fs::remove(baseline_pcm);

  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("Audio: %d min, %zu samples (%.1f per second), raw-sample file %.1f MB%s\n", minutes,
              sample_count, static_cast<double>(sample_count) / audio_seconds, raw_bytes / 1e6,
              sample_count == baseline_count ? "" : "  [the baseline read a different count]");
  std::printf("\nPeak RSS added by the read (VmHWM minus RSS before):\n");
  std::printf("  decode_mp3, one buffer          %8.1f MB\n", megabytes(ours.added()));
  std::printf("  byte buffer + sample list       %8.1f MB  (measured baseline)\n", megabytes(baseline.added()));
  std::printf("  two buffers by the figure       %8.1f MB  (2 x %.0f bytes)\n", 2 * raw_bytes / 1e6, raw_bytes);
  std::printf("  ratio ours / measured baseline  %8.2f\n",
              static_cast<double>(ours.added()) / static_cast<double>(baseline.added()));
  std::printf("  ratio ours / two-buffer figure  %8.2f\n", static_cast<double>(ours.added()) / (2 * raw_bytes));
  std::printf("  process peak (VmHWM) during decode_mp3 %.1f MB; whole-run ru_maxrss %.1f MB\n",
              megabytes(ours.peak), megabytes(static_cast<long long>(usage.ru_maxrss) * 1024));
  std::printf("\nTime:\n");
  std::printf("  decode_mp3 (converter + read + remove)  %6.2f s  (%.0fx real time)\n", ours.seconds,
              audio_seconds / ours.seconds);
  std::printf("  converter alone (baseline run)          %6.2f s\n", converter_seconds);
  std::printf("  two-buffer read alone                   %6.2f s\n", baseline.seconds);
  return 0;
}
