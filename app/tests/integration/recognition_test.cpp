// Recognition runs against synthetic whisper.cpp models. Their random weights
// decode content-free words, so these tests check the pipeline (order, times,
// trimming, streaming, failures), never the words.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "recognition.hpp"
#include "temp_dir.hpp"
#include "utf8.hpp"

namespace lab_plv_desktop {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

const fs::path kModels = PARLEVO_TEST_MODELS_DIR;
const std::string kMicro = (kModels / "ggml-micro.bin").string();
const std::string kEmpty = (kModels / "ggml-empty.bin").string();
const std::string kInvalidUtf8 = (kModels / "ggml-micro-invalid-utf8.bin").string();

// `seconds` of a quiet 440 Hz tone at 16 kHz.
std::vector<float> tone(double seconds) {
  std::vector<float> samples(static_cast<std::size_t>(seconds * 16000));
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = 0.1f * static_cast<float>(std::sin(2 * M_PI * 440.0 * static_cast<double>(i) / 16000.0));
  }
  return samples;
}

// Segment time text back to milliseconds.
long long to_ms(const std::string& time) {
  static const std::regex form(R"((\d{2,}):(\d{2}):(\d{2}),(\d{3}))");
  std::smatch m;
  if (!std::regex_match(time, m, form)) {
    ADD_FAILURE() << "not segment time text: " << time;
    return -1;
  }
  return ((std::stoll(m[1]) * 60 + std::stoll(m[2])) * 60 + std::stoll(m[3])) * 1000 + std::stoll(m[4]);
}

// One run, recording each streamed line (copied, as the view dies with the call).
struct RecognitionRun {
  std::vector<std::string> lines;
  std::vector<std::thread::id> line_threads;
  Result<std::vector<Segment>> result = std::vector<Segment>{};

  RecognitionRun(const std::string& model, std::vector<float> samples, const std::string& language = "en",
      std::size_t max_samples = max_library_sample_count) {
    const LineCallback record = [this](std::string_view line) {
      lines.emplace_back(line);
      line_threads.push_back(std::this_thread::get_id());
    };
    result = detail::get_whisper_segments(model, std::move(samples), language, record, max_samples);
  }
};

TEST(Recognition, StreamsEachSegmentUntrimmedThenReturnsThemTrimmedInTimeOrder) {
  // 35 s: two 30 s windows, the second one decoded with the first one's text as context.
  RecognitionRun run(kMicro, tone(35));
  ASSERT_TRUE(run.result.ok()) << run.result.error().message;
  const std::vector<Segment>& segments = *run.result;
  ASSERT_GE(segments.size(), 3u);
  ASSERT_EQ(run.lines.size(), segments.size());

  bool some_line_was_trimmed = false;
  long long previous_start = 0;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    SCOPED_TRACE("segment " + std::to_string(i));
    EXPECT_EQ(segments[i].text, trim_unicode_white_space(run.lines[i]));
    EXPECT_FALSE(segments[i].text.empty());
    some_line_was_trimmed |= segments[i].text != run.lines[i];
    EXPECT_EQ(run.line_threads[i], std::this_thread::get_id());

    const long long start = to_ms(segments[i].start);
    const long long end = to_ms(segments[i].end);
    EXPECT_GE(start, previous_start);
    EXPECT_GE(end, start);
    EXPECT_EQ(start % 10, 0);
    previous_start = start;
  }
  EXPECT_TRUE(some_line_was_trimmed) << "the streamed lines should keep the library's leading space";
  EXPECT_GT(to_ms(segments.back().end), 30000) << "the second window should have been recognised";
}

// Sends standard output and error to files for its lifetime.
class CapturedOutput {
 public:
  explicit CapturedOutput(const TempDir& dir) : out_path_(dir / "stdout"), err_path_(dir / "stderr") {
    std::fflush(nullptr);
    saved_out_ = redirect(STDOUT_FILENO, out_path_);
    saved_err_ = redirect(STDERR_FILENO, err_path_);
  }
  ~CapturedOutput() { restore(); }

  // Restores the streams and gives what was written to them.
  std::string text() {
    restore();
    return testing::read_file(out_path_) + testing::read_file(err_path_);
  }

 private:
  static int redirect(int fd, const fs::path& path) {
    const int saved = ::dup(fd);
    const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(file, fd);
    ::close(file);
    return saved;
  }
  void restore() {
    if (saved_out_ < 0) return;
    std::fflush(nullptr);
    ::dup2(saved_out_, STDOUT_FILENO);
    ::dup2(saved_err_, STDERR_FILENO);
    ::close(saved_out_);
    ::close(saved_err_);
    saved_out_ = saved_err_ = -1;
  }

  fs::path out_path_, err_path_;
  int saved_out_ = -1, saved_err_ = -1;
};

TEST(Recognition, LibraryPrintsNothingWhileLoadingAndRecognising) {
  TempDir dir;
  CapturedOutput output(dir);
  RecognitionRun run(kMicro, tone(3));
  RecognitionRun missing((dir / "ggml-base.bin").string(), tone(3));
  const std::string printed = output.text();
  ASSERT_TRUE(run.result.ok());
  EXPECT_FALSE(missing.result.ok());
  EXPECT_EQ(printed, "");
}

TEST(Recognition, RunsWithoutSegmentsSucceedWithAnEmptyListAndNoLine) {
  struct Case {
    const char* name;
    const std::string& model;
    double seconds;
  };
  for (const Case& c : {Case{"empty model", kEmpty, 3}, Case{"no samples", kMicro, 0}}) {
    SCOPED_TRACE(c.name);
    RecognitionRun run(c.model, tone(c.seconds));
    ASSERT_TRUE(run.result.ok()) << run.result.error().message;
    EXPECT_TRUE(run.result->empty());
    EXPECT_TRUE(run.lines.empty());
  }
}

TEST(Recognition, UnloadableModelFailsToLoadWithoutStreaming) {
  TempDir dir;
  testing::write_file(dir / "ggml-text.bin", "not a whisper model\n");
  fs::create_directory(dir / "ggml-dir.bin");
  const std::vector<std::pair<const char*, std::string>> cases{
      {"missing file", (dir / "ggml-base.bin").string()},
      {"not a model", (dir / "ggml-text.bin").string()},
      {"directory", (dir / "ggml-dir.bin").string()},
      // The path up to the NUL names a working model: it must not be loaded.
      {"NUL in path", kMicro + std::string(1, '\0') + "x"},
  };
  for (const auto& [name, path] : cases) {
    SCOPED_TRACE(name);
    RecognitionRun run(path, tone(3));
    ASSERT_FALSE(run.result.ok());
    EXPECT_EQ(run.result.error().message, "failed to load model");
    EXPECT_TRUE(run.lines.empty());
  }
}

TEST(Recognition, InputsTheLibraryCannotTakeWholeFailToRunWithoutStreaming) {
  // The empty model would succeed with any input it is given, so a failure
  // here is the run's own refusal.
  const std::vector<float> samples = tone(2);
  struct Case {
    const char* name;
    std::string language;
    std::size_t max_samples;
  };
  for (const Case& c : {Case{"NUL in language", std::string("en\0de", 5), max_library_sample_count},
                        Case{"one sample over the limit", "en", samples.size() - 1}}) {
    SCOPED_TRACE(c.name);
    RecognitionRun run(kEmpty, samples, c.language, c.max_samples);
    ASSERT_FALSE(run.result.ok());
    EXPECT_EQ(run.result.error().message, "failed to run model");
    EXPECT_TRUE(run.lines.empty());
  }
  RecognitionRun at_limit(kEmpty, samples, "en", samples.size());
  EXPECT_TRUE(at_limit.result.ok());
}

TEST(Recognition, LibraryExceptionsDuringTheRunFailTheRun) {
  // whisper.cpp loads a file cut short inside its header as an "empty model"
  // without vocabulary; its run then throws from a vocabulary lookup.
  TempDir dir;
  testing::write_file(dir / "ggml-cut.bin", testing::read_file(kMicro).substr(0, 1000));
  RecognitionRun run((dir / "ggml-cut.bin").string(), tone(2));
  ASSERT_FALSE(run.result.ok());
  EXPECT_EQ(run.result.error().message, "failed to run model");
  EXPECT_TRUE(run.lines.empty());
}

TEST(Recognition, LanguageCodesAreHandedOverUnchecked) {
  // "xx" is in no language table; "" asks the library to detect the language.
  for (const char* language : {"xx", ""}) {
    SCOPED_TRACE(language);
    RecognitionRun run(kMicro, tone(3), language);
    ASSERT_TRUE(run.result.ok()) << run.result.error().message;
    EXPECT_EQ(run.lines.size(), run.result->size());
  }
}

TEST(Recognition, TextThatIsNotUtf8StreamsEmptyLinesAndFailsTheRun) {
  RecognitionRun run(kInvalidUtf8, tone(3));
  ASSERT_FALSE(run.result.ok());
  EXPECT_EQ(run.result.error().message, "failed to get segment text");
  ASSERT_FALSE(run.lines.empty());
  for (const std::string& line : run.lines) {
    EXPECT_EQ(line, "");
    EXPECT_EQ((nlohmann::json{{"text", line}}.dump()), R"({"text":""})");
  }
}

TEST(Recognition, LineCallbackExceptionStopsStreamingAndIsRethrownAfterTheRun) {
  int calls = 0;
  const LineCallback failing = [&](std::string_view) {
    ++calls;
    throw std::runtime_error("sink broke");
  };
  EXPECT_THROW((void)get_whisper_segments(kMicro, tone(3), "en", failing), std::runtime_error);
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace lab_plv_desktop
