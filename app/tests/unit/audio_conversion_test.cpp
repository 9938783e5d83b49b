/*
 * Tests the converter argument builder, its absolute-path filter, the lookup of the converter
 * beside the test binary, and the raw PCM reader. Most tests are case tables checked in a loop,
 * with each case named in its failure message. PCM tests write bytes into a fresh TempDir and read
 * them back through read_pcm_file, comparing the floats exactly.
 */
#include <errno.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>

#include "audio_conversion.hpp"
#include "child_process.hpp"
#include "temp_dir.hpp"

namespace lab_plv_desktop {
namespace {
namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// Paths containing quotes, spaces and non-ASCII letters must arrive as single arguments, with no
// quoting or escaping added.
TEST(ConverterCall, ConverterGetsTheElevenArgumentsWithPathsUnchanged) {
  const std::string audio = "/home/me/My \"Show\" 'ep 1' – Ünïcødé.mp3";
  const std::string pcm = "/data/0b1c2d3e-4f50-4a6b-8c7d-8e9fa0b1c2d3.pcm";
  EXPECT_EQ(converter_arguments(audio, pcm),
            (std::vector<std::string>{"-i", audio, "-f", "f32le", "-acodec", "pcm_f32le", "-ac", "1", "-ar", "16000",
                                      pcm}));
}

// Only paths starting with '/' pass. Option-like strings, relative or home paths, URLs, protocol
// prefixes and a leading space are all rejected.
TEST(ConverterCall, OnlyAbsolutePathsReachTheConverter) {
  struct Case {
    std::string path;
    bool accepted;
  };
  const std::vector<Case> cases{
      {"/home/me/episode.mp3", true},
      {"/home/me/with space/\"quoted\" 'too'.m4a", true},
      {"/home/me/épisode ü 日本.ogg", true},
      {"/srv/concat:a|b.mp3", true},  // a protocol prefix counts only at the start
      {"/", true},
      {"", false},
      {"-i", false},
      {"-version", false},
      {"-", false},
      {"episode.mp3", false},
      {"./episode.mp3", false},
      {"~/episode.mp3", false},
      {"http://example.com/episode.mp3", false},
      {"file:/home/me/episode.mp3", false},
      {"concat:/a.mp3|/b.mp3", false},
      {"pipe:0", false},
      {" /home/me/episode.mp3", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_converter_file_path(c.path), c.accepted) << '"' << c.path << '"';
}

// With no executable directory, decode_mp3 fails with exactly this message, and the audio file
// need not exist.
TEST(ConverterCall, UnknownExecutableDirectoryIsFailedToFindFfmpeg) {
  TempDir dir;
  auto result = decode_mp3(std::nullopt, (dir / "a.mp3").native(), (dir / "a.pcm").native());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "failed to find ffmpeg");
}

TEST(ConverterCall, ConverterIsLookedForBesideTheRunningExecutable) {
  // program_invocation_name is glibc's copy of argv[0]. canonical resolves it so it can be
  // compared with executable_dir.
  const fs::path test_binary = fs::canonical(program_invocation_name);
  ASSERT_EQ(executable_dir(), test_binary.parent_path());
  EXPECT_EQ(program_beside_executable("ffmpeg"), (test_binary.parent_path() / "ffmpeg").native());
}

// Samples are four bytes each, and values are not clamped. A remainder of one to three bytes is
// dropped rather than treated as an error.
TEST(PcmFile, BytesAreLittleEndianFloatsAndAPartialTailIsDropped) {
  struct Case {
    std::string name;
    std::string bytes;
    std::vector<float> samples;
  };
  using namespace std::string_literals;
  const std::vector<Case> cases{
      {"empty", ""s, {}},
      {"one and minus a half", "\x00\x00\x80\x3F\x00\x00\x00\xBF"s, {1.0f, -0.5f}},
      {"partial tail of one byte", "\x00\x00\x80\x3F\x00\x00\x00\xBF\x01"s, {1.0f, -0.5f}},
      {"partial tail of three bytes", "\x00\x00\x80\x3F\x00\x00\x00"s, {1.0f}},
      {"shorter than one sample", "\x00\x00\x80"s, {}},
      {"out of range values pass unchanged", "\x00\x00\x20\x41\x00\x00\x80\xFF"s,
       {10.0f, -std::numeric_limits<float>::infinity()}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    write_file(dir / "s.pcm", c.bytes);
    auto samples = read_pcm_file((dir / "s.pcm").native());
    ASSERT_TRUE(samples) << c.name;
    EXPECT_EQ(*samples, c.samples) << c.name;
    EXPECT_TRUE(fs::exists(dir / "s.pcm")) << c.name << ": reading does not remove";
  }
}

// Raw bits are compared through memcpy because a NaN never equals itself, so the payload must
// survive reading unchanged.
TEST(PcmFile, NanSamplesPassThroughBitForBit) {
  using namespace std::string_literals;
  TempDir dir;
  write_file(dir / "s.pcm", "\x01\x00\xC0\x7F"s);
  auto samples = read_pcm_file((dir / "s.pcm").native());
  ASSERT_TRUE(samples);
  ASSERT_EQ(samples->size(), 1u);
  std::uint32_t bits;
  std::memcpy(&bits, samples->data(), 4);
  EXPECT_EQ(bits, 0x7FC00001u);
}

// A missing file, a folder and a FIFO all fail with the same message.
TEST(PcmFile, AnythingButARegularFileIsFailedToRead) {
  TempDir dir;
  fs::create_directory(dir / "directory.pcm");
  ASSERT_EQ(::mkfifo((dir / "fifo.pcm").c_str(), 0600), 0);  // must fail at once, not wait for a writer
  for (const char* name : {"missing.pcm", "directory.pcm", "fifo.pcm"}) {
    auto samples = read_pcm_file((dir / name).native());
    ASSERT_FALSE(samples) << name;
    EXPECT_EQ(samples.error().message, "failed to read pcm file") << name;
  }
}

}  // namespace
}  // namespace lab_plv_desktop
