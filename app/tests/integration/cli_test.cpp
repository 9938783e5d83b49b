// parlevo-transcribe, run as a user would.
#include <gtest/gtest.h>

#include <regex>

#include "temp_dir.hpp"

namespace lab_plv_desktop {
namespace {

namespace fs = std::filesystem;

// status is the program's exit code, or -1 when it did not exit normally.
struct CliRun {
  int status;
  std::string out;
  std::string err;
};

CliRun run_cli(const std::string& args, const fs::path& home) {
  testing::TempDir io;
  // HOME points at the test's directory and XDG_DATA_HOME is set empty for the program's run.
  // Output goes to files in a fresh temporary directory, and stdin comes from /dev/null.
  // PARLEVO_TRANSCRIBE_CLI is a string literal joined into the command by literal concatenation.
  std::string command = "HOME='" + home.string() + "' XDG_DATA_HOME= '" PARLEVO_TRANSCRIBE_CLI "' " + args +
                        " >'" + (io / "out").string() + "' 2>'" + (io / "err").string() + "' </dev/null";
  int status = std::system(command.c_str());
  // std::system returns a wait status, so the exit code is taken out with WIFEXITED and
  // WEXITSTATUS.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, testing::read_file(io / "out"),
          testing::read_file(io / "err")};
}

struct Cli : ::testing::Test {
  void SetUp() override {
    // ffmpeg's lavfi sine source writes a 4-second 300 Hz tone as show.mp3 in the home directory
    // before each test.
    std::string make_audio = "ffmpeg -loglevel error -y -f lavfi -i sine=frequency=300:duration=4 '" +
                             (home / "show.mp3").string() + "'";
    ASSERT_EQ(std::system(make_audio.c_str()), 0);
  }
  testing::TempDir home;
  const std::string model = std::string(PARLEVO_TEST_MODELS_DIR) + "/ggml-micro.bin";
};

TEST_F(Cli, PrintsAWellFormedSrtAndStreamsLinesToStderr) {
  CliRun run = run_cli("--lang en --model-file '" + model + "' '" + (home / "show.mp3").string() + "'", home.path());
  ASSERT_EQ(run.status, 0) << run.err;
  // One SRT entry: a number, a "start --> end" line whose hours may have more than two digits, one
  // text line, then a blank line.
  const std::regex entry("(\\d+)\\n(\\d{2,}:\\d{2}:\\d{2},\\d{3}) --> (\\d{2,}:\\d{2}:\\d{2},\\d{3})\\n([^\\n]*)\\n\\n");
  std::size_t expected_number = 1;
  auto begin = std::sregex_iterator(run.out.begin(), run.out.end(), entry);
  std::size_t consumed = 0;
  for (auto it = begin; it != std::sregex_iterator(); ++it) {
    // Each match must start where the previous one ended, so nothing may sit between entries.
    EXPECT_EQ(it->position(), static_cast<long>(consumed)) << "entries follow each other with nothing between";
    EXPECT_EQ((*it)[1], std::to_string(expected_number++));
    consumed += it->length();
  }
  EXPECT_GT(expected_number, 1u);
  // Together with the check above, the entries are numbered from 1 and cover the whole output.
  EXPECT_EQ(consumed, run.out.size());
  EXPECT_FALSE(run.err.empty()) << "recognised lines are streamed to stderr";
}

TEST_F(Cli, FormatsAndOutputFile) {
  const fs::path out = home / "t.vtt";
  CliRun run = run_cli("--model-file '" + model + "' --format vtt -o '" + out.string() + "' '" +
                        (home / "show.mp3").string() + "'",
                    home.path());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(run.out.empty());
  // rfind with position 0 tests a prefix, so the file must start with "WEBVTT\n\n".
  EXPECT_EQ(testing::read_file(out).rfind("WEBVTT\n\n", 0), 0u);
}

TEST_F(Cli, FailuresPrintTheMessageAndExitNonZero) {
  CliRun missing_model = run_cli("--model-file /nonexistent/model.bin '" + (home / "show.mp3").string() + "'", home.path());
  // A runtime failure exits with 1 and prints only its message. The usage cases below exit with 2.
  EXPECT_EQ(missing_model.status, 1);
  EXPECT_EQ(missing_model.err, "failed to load model\n");

  CliRun missing_audio = run_cli("--model-file '" + model + "' '" + (home / "none.mp3").string() + "'", home.path());
  EXPECT_EQ(missing_audio.status, 1);
  EXPECT_EQ(missing_audio.err, "failed to decode mp3\n");

  // The usage cases are: no arguments, an unknown format, both --model and --model-file, and two
  // input files.
  for (const char* usage : {"", "--format doc x.mp3", "--model base --model-file m a.mp3", "a.mp3 b.mp3"}) {
    CliRun run = run_cli(usage, home.path());
    EXPECT_EQ(run.status, 2) << usage;
    EXPECT_NE(run.err.find("usage: parlevo-transcribe"), std::string::npos) << usage;
  }
}

}  // namespace
}  // namespace lab_plv_desktop
