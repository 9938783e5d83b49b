/*
 * Integration tests for decode_mp3 driven by a fake converter. Each test writes a shell script
 * named ffmpeg into bin/, whose behaviour decides the outcome. The test then checks the samples or
 * error message and that no raw-sample file is left in data/. The recording converter writes each
 * argument it receives, NUL-terminated, to argv.record, which recorded_arguments splits back so
 * tests can compare the exact argument vector. Cases cover awkward file names, converter exit
 * states, a converter that cannot start, non-absolute paths, an unremovable file, the real ffmpeg
 * when present, and stopping children mid-conversion.
 */
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "audio_conversion.hpp"
#include "child_process.hpp"
#include "data_paths.hpp"
#include "temp_dir.hpp"

namespace lab_plv_desktop {
namespace {
namespace fs = std::filesystem;
using testing::TempDir;

// Shell text for `path` as one word.
std::string quoted(const fs::path& path) {
  std::string text = "'";
  // Each single quote becomes '\'' (close, escaped quote, reopen), so a'b turns into 'a'\''b'.
  for (char c : path.native()) text += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return text + "'";
}

// The bytes 00 00 80 3F 00 00 00 BF: the samples 1.0 and -0.5.
constexpr const char* two_samples = R"(printf '\000\000\200\077\000\000\000\277' > "${11}")";

// A temp dir holding bin/ (where the fake converter goes), data/ (the
// application data directory of the raw-sample files) and audio/.
class AudioConversion : public ::testing::Test {
 protected:
  AudioConversion() {
    fs::create_directories(dir_ / "bin");
    fs::create_directories(dir_ / "data");
    fs::create_directories(dir_ / "audio");
  }

  fs::path bin() const { return dir_ / "bin"; }
  std::string audio(const std::string& name = "episode.mp3") const { return (dir_ / "audio" / name).native(); }
  std::string fresh_pcm_path() const { return (dir_ / "data" / (new_uuid_v4() + ".pcm")).native(); }
  fs::path record() const { return dir_ / "argv.record"; }

  // Writes bin/ffmpeg as a shell script with `body`; "${11}" is the raw-sample path.
  void write_converter(const std::string& body) const {
    // "${11}" is the eleventh argument, the position of the raw-sample path in the expected
    // argument list.
    testing::write_file(bin() / "ffmpeg", "#!/bin/sh\n" + body + "\n");
    // Owner execute permission lets the converter run; without it the script could not start.
    fs::permissions(bin() / "ffmpeg", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  }

  // A converter that records its arguments, NUL-terminated, then writes `then`.
  void write_recording_converter(const std::string& then = two_samples) const {
    // printf '%s\0' ends every argument with a NUL, so spaces, quotes and newlines inside an
    // argument survive the record.
    write_converter("for a in \"$@\"; do printf '%s\\0' \"$a\"; done > " + quoted(record()) + "\n" + then);
  }

  std::vector<std::string> recorded_arguments() const {
    std::string bytes = testing::read_file(record());
    std::vector<std::string> arguments;
    // Splits on NUL; anything after the last NUL is ignored, which loses nothing since every
    // recorded argument ends with one.
    for (std::size_t start = 0, end; (end = bytes.find('\0', start)) != std::string::npos; start = end + 1) {
      arguments.push_back(bytes.substr(start, end - start));
    }
    return arguments;
  }

  std::vector<std::string> data_dir_entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_ / "data")) names.push_back(entry.path().filename());
    return names;
  }

  TempDir dir_;
};

TEST_F(AudioConversion, ConverterGetsExactlyElevenArgumentsWhateverThePathHolds) {
  // Names with spaces, quotes, non-ASCII text, shell metacharacters, a leading dash and
  // protocol-like prefixes must each reach the converter as one unchanged argument; the injected
  // checks below show no shell interpreted them.
  const std::vector<std::string> names{
      "plain.mp3",
      "with  two spaces .mp3",
      R"("double" and 'single' quotes.mp3)",
      "ünïcødé – 日本語 🎙.m4a",
      "$(touch injected) `touch injected` ; | & * ? \\ ~.wav",
      "-i",
      "concat:a|b.mp3",
  };
  write_recording_converter();
  for (const std::string& name : names) {
    const std::string pcm = fresh_pcm_path();
    auto samples = decode_mp3(bin(), audio(name), pcm);
    ASSERT_TRUE(samples) << name << ": " << samples.error().message;
    EXPECT_EQ(*samples, (std::vector<float>{1.0f, -0.5f})) << name;
    EXPECT_EQ(recorded_arguments(), (std::vector<std::string>{"-i", audio(name), "-f", "f32le", "-acodec",
                                                              "pcm_f32le", "-ac", "1", "-ar", "16000", pcm}))
        << name;
    // The raw-sample file is gone once its samples have been read.
    EXPECT_FALSE(fs::exists(pcm)) << name;
  }
  EXPECT_FALSE(fs::exists(dir_ / "audio" / "injected"));
  EXPECT_FALSE(fs::exists(bin() / "injected"));
}

TEST_F(AudioConversion, OutcomeFollowsTheConverterAndNoRawSampleFileIsLeft) {
  struct Case {
    std::string name;
    std::string converter;
    std::vector<float> samples;  // when `message` is empty
    std::string message;
  };
  // Eleven bytes hold two whole floats plus three dropped bytes, and two bytes hold none, which is
  // an empty success. A clean exit with no file is a read failure. A non-zero exit or a signal is
  // a decode failure even when a complete file was written. A directory or fifo cannot be read.
  // The last case passes only if the converter's input ends rather than waiting.
  const std::vector<Case> cases{
      {"two samples", std::string(two_samples), {1.0f, -0.5f}, ""},
      {"trailing partial sample dropped", R"(printf '\000\000\200\077\000\000\000\277\001\002\003' > "${11}")",
       {1.0f, -0.5f}, ""},
      {"only a partial sample", R"(printf '\000\000' > "${11}")", {}, ""},
      {"empty file", R"(: > "${11}")", {}, ""},
      {"writes nothing", "exit 0", {}, "failed to read pcm file"},
      {"writes a complete file, then fails", std::string(two_samples) + "; exit 1", {}, "failed to decode mp3"},
      {"writes nothing and fails", "echo 'not audio' >&2; exit 1", {}, "failed to decode mp3"},
      {"killed mid-write", std::string(two_samples) + "; kill -KILL $$", {}, "failed to decode mp3"},
      {"ended by SIGTERM", std::string(two_samples) + "; kill -TERM $$", {}, "failed to decode mp3"},
      {"leaves a directory", R"(mkdir "${11}")", {}, "failed to read pcm file"},
      {"leaves a fifo", R"(mkfifo "${11}")", {}, "failed to read pcm file"},
      {"reads its input first", R"(cat > /dev/null; )" + std::string(two_samples), {1.0f, -0.5f}, ""},
  };
  for (const Case& c : cases) {
    write_converter(c.converter);
    auto samples = decode_mp3(bin(), audio(), fresh_pcm_path());
    if (c.message.empty()) {
      ASSERT_TRUE(samples) << c.name << ": " << samples.error().message;
      EXPECT_EQ(*samples, c.samples) << c.name;
    } else {
      ASSERT_FALSE(samples) << c.name;
      EXPECT_EQ(samples.error().message, c.message) << c.name;
    }
    // Every case, success or failure, leaves data/ empty.
    EXPECT_EQ(data_dir_entries(), std::vector<std::string>{}) << c.name;
  }
}

TEST_F(AudioConversion, AConverterThatCannotStartIsFailedToDecode) {
  struct Case {
    std::string name;
    std::function<void()> arrange;
  };
  const std::vector<Case> cases{
      {"no converter", [] {}},
      {"not executable", [this] { testing::write_file(bin() / "ffmpeg", "#!/bin/sh\nexit 0\n"); }},
      {"a directory", [this] { fs::create_directory(bin() / "ffmpeg"); }},
  };
  for (const Case& c : cases) {
    // Cleared before each arrangement so a case does not inherit the previous one's converter.
    fs::remove_all(bin() / "ffmpeg");
    c.arrange();
    auto samples = decode_mp3(bin(), audio(), fresh_pcm_path());
    ASSERT_FALSE(samples) << c.name;
    EXPECT_EQ(samples.error().message, "failed to decode mp3") << c.name;
    EXPECT_EQ(data_dir_entries(), std::vector<std::string>{}) << c.name;
  }
}

TEST_F(AudioConversion, PathsThatAreNotAbsoluteAreRefusedBeforeAnythingRuns) {
  write_recording_converter();
  // Empty, dash-led, relative, tilde and URL or protocol forms are all refused; "~/..." is not
  // expanded.
  const std::vector<std::string> refused_audio{
      "", "-", "-version", "-i", "episode.mp3", "./episode.mp3", "~/episode.mp3", "http://127.0.0.1:9/episode.mp3",
      "concat:/a.mp3|/b.mp3", "file:/etc/hostname", "pipe:0",
  };
  for (const std::string& audio_path : refused_audio) {
    auto samples = decode_mp3(bin(), audio_path, fresh_pcm_path());
    ASSERT_FALSE(samples) << audio_path;
    EXPECT_EQ(samples.error().message, "failed to decode mp3") << audio_path;
  }
  for (const std::string pcm_path : {"", "-", "out.pcm", "pipe:1"}) {
    auto samples = decode_mp3(bin(), audio(), pcm_path);
    ASSERT_FALSE(samples) << pcm_path;
    EXPECT_EQ(samples.error().message, "failed to decode mp3") << pcm_path;
  }
  // No record file shows the converter never ran for any refused path.
  EXPECT_FALSE(fs::exists(record())) << "the converter ran";
  EXPECT_EQ(data_dir_entries(), std::vector<std::string>{});
}

TEST_F(AudioConversion, ARawSampleFileThatCannotBeRemovedIsReportedAndStays) {
  // The converter protects what it wrote: immutable for root (who may remove
  // anything from a read-only directory), a read-only directory for others
  // (the temp dir gives write access back when it goes).
  const bool root = geteuid() == 0;
  // As root the file is made immutable; otherwise its directory is made read-only.
  write_converter(std::string(two_samples) + "; " +
                  (root ? R"(chattr +i "${11}")" : R"sh(chmod a-w "$(dirname "${11}")")sh"));
  const std::string pcm = fresh_pcm_path();
  // The destructor removes the immutable flag even when an assertion fails, so the temp dir can be
  // deleted.
  struct Unprotect {
    std::string path;
    bool root;
    ~Unprotect() {
      std::error_code error;
      if (root && fs::exists(path, error)) (void)run_program("/usr/bin/chattr", {"-i", path}, error);
    }
  } unprotect{pcm, root};

  auto samples = decode_mp3(bin(), audio(), pcm);
  // Success, or a missing file, means removal worked, so the protection this test needs is
  // unavailable here.
  if (samples.ok() || !fs::exists(pcm)) GTEST_SKIP() << "this file system cannot protect a file from removal";
  EXPECT_EQ(samples.error().message, "failed to remove pcm file");
}

// The real converter, converting audio made at test time.
TEST_F(AudioConversion, RealFfmpegGivesSixteenThousandMonoSamplesPerSecond) {
  const fs::path real_ffmpeg = "/usr/bin/ffmpeg";
  if (!fs::exists(real_ffmpeg)) GTEST_SKIP() << "no " << real_ffmpeg;
  // The link makes decode_mp3 find the real converter under bin/.
  fs::create_symlink(real_ffmpeg, bin() / "ffmpeg");

  // A 440 Hz sine at the generator's amplitude of 1/8, one second, at 44.1 kHz.
  for (const std::string name : {"sine tone – ünï.mp3", "sine 'tone'.wav"}) {
    std::error_code error;
    auto made = run_program(real_ffmpeg.native(),
                            {"-nostdin", "-loglevel", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=1",
                             "-ar", "44100", audio(name)},
                            error);
    ASSERT_TRUE(made && made->status.success()) << name << ": " << (made ? made->error_output : error.message());

    auto samples = decode_mp3(bin(), audio(name), fresh_pcm_path());
    ASSERT_TRUE(samples) << name << ": " << samples.error().message;
    // MP3 pads to whole frames; the encoder records the padding and the decoder trims it.
    EXPECT_NEAR(static_cast<double>(samples->size()), 16000.0, 320.0) << name;
    float peak = 0;
    for (float sample : *samples) peak = std::max(peak, std::abs(sample));
    // Expects the 1/8 amplitude, 0.125, within 0.02.
    EXPECT_NEAR(peak, 0.125f, 0.02f) << name;
    EXPECT_EQ(data_dir_entries(), std::vector<std::string>{}) << name;
  }
}

// Quitting the application during a conversion: stop_running_children() ends
// the converter, decode_mp3 reports the conversion as failed and removes the
// partial file. Runs in a child process, since stopping bars later starts.
TEST_F(AudioConversion, StoppingTheConverterMidConversionFailsAndLeavesNoFile) {
  // The threadsafe style starts the child anew, so the child begins without the parent's threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Writes the samples and then keeps running, so the stop arrives while the file exists.
  write_converter(std::string(two_samples) + "\nexec sleep 30");
  auto scenario = [this] {
    const std::string pcm = fresh_pcm_path();
    std::optional<Result<std::vector<float>>> outcome;
    std::thread worker([&] { outcome.emplace(decode_mp3(bin(), audio(), pcm)); });
    // Waits up to 1000 × 10 ms, ten seconds, for the file to appear before stopping.
    for (int i = 0; i < 1000 && !fs::exists(pcm); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    stop_running_children();
    worker.join();
    // This line is what EXPECT_EXIT matches against the child's stderr.
    std::fprintf(stderr, "outcome: %s, files left: %zu\n",
                 outcome->ok() ? "samples" : outcome->error().message.c_str(), data_dir_entries().size());
    // std::exit skips the fixture's destructor in this child: clean up its folder here.
    std::error_code ignored;
    fs::remove_all(dir_.path(), ignored);
    std::exit(0);
  };
  // Passes only if the child exits with 0 and reports a decode failure with no file left.
  EXPECT_EXIT(scenario(), ::testing::ExitedWithCode(0), "outcome: failed to decode mp3, files left: 0");
}

}  // namespace
}  // namespace lab_plv_desktop
