/*
 * Turns an audio file into mono 16 kHz float samples by running the converter program from a given
 * directory, reading back the raw file it writes, and deleting that file. decode_mp3 first checks
 * that both paths are absolute, then runs the converter with converter_arguments. It then calls
 * read_pcm_file, which opens the file through ReadFd and fills one buffer with read_exactly. The
 * raw file is removed after a failed run or after reading, and the first error met decides the
 * result.
 */
#include "audio_conversion.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <system_error>

#include "child_process.hpp"

namespace lab_plv_desktop {
namespace fs = std::filesystem;

namespace {

// The raw file is copied byte for byte into float storage, which is only valid when float matches
// the file's 4-byte IEEE format.
static_assert(sizeof(float) == 4 && std::numeric_limits<float>::is_iec559, "samples are IEEE 754 binary32");

constexpr std::string_view converter_name = "ffmpeg";

class ReadFd {
 public:
  // O_NONBLOCK keeps open from waiting on a FIFO with no writer; the fstat check then refuses such
  // a file.
  explicit ReadFd(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) {}
  ~ReadFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  ReadFd(const ReadFd&) = delete;
  ReadFd& operator=(const ReadFd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

bool read_exactly(int fd, char* destination, std::size_t length) {
  while (length > 0) {
    ssize_t count = ::read(fd, destination, length);
    if (count < 0 && errno == EINTR) continue;
    // Getting zero bytes before the length is met also counts as failure, so a short file never
    // leaves part of the buffer unfilled.
    if (count <= 0) return false;  // an error, or the file shrank under us
    destination += count;
    length -= static_cast<std::size_t>(count);
  }
  return true;
}

// Removes what the converter left at `pcm_path`, if anything.
bool remove_pcm_file(const std::string& pcm_path) {
  std::error_code error;
  fs::remove(pcm_path, error);
  return !error;
}

}  // namespace

std::vector<std::string> converter_arguments(const std::string& audio, const std::string& pcm_path) {
  return {"-i", audio, "-f", "f32le", "-acodec", "pcm_f32le", "-ac", "1", "-ar", "16000", pcm_path};
}

bool is_converter_file_path(std::string_view path) { return !path.empty() && path.front() == '/'; }

Result<std::vector<float>> read_pcm_file(const std::string& path) {
  ReadFd file(path);
  struct stat info {};
  if (file.get() < 0 || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return AppError::build(error_messages::read_pcm_file);
  }
  // Integer division drops a trailing partial sample: a 10-byte file gives 2 samples, and only 8
  // bytes are read.
  const auto sample_count = static_cast<std::size_t>(info.st_size) / sizeof(float);
  std::vector<float> samples;
  // The size comes from the file, so a huge file fails as a read error instead of throwing out of
  // this function.
  try {
    samples.resize(sample_count);
  } catch (const std::bad_alloc&) {
    return AppError::build(error_messages::read_pcm_file);
  }
  if (!read_exactly(file.get(), reinterpret_cast<char*>(samples.data()), sample_count * sizeof(float))) {
    return AppError::build(error_messages::read_pcm_file);
  }
  // The file is little-endian, so on big-endian hosts the four bytes of each sample are reversed
  // in place.
  if constexpr (std::endian::native == std::endian::big) {
    for (float& sample : samples) {
      std::uint32_t bits;
      std::memcpy(&bits, &sample, sizeof bits);
      bits = __builtin_bswap32(bits);
      std::memcpy(&sample, &bits, sizeof bits);
    }
  }
  return samples;
}

Result<std::vector<float>> decode_mp3(const std::string& audio, const std::string& pcm_path) {
  return decode_mp3(executable_dir(), audio, pcm_path);
}

Result<std::vector<float>> decode_mp3(const std::optional<fs::path>& converter_dir, const std::string& audio,
                                      const std::string& pcm_path) {
  if (!converter_dir) return AppError::build(error_messages::find_ffmpeg);
  if (!is_converter_file_path(audio) || !is_converter_file_path(pcm_path)) {
    return AppError::build(error_messages::decode_mp3);
  }

  // The converter's output and error texts are of no use here; only how it
  // ended and the file it left count.
  std::error_code start_error;
  auto run = run_program((*converter_dir / converter_name).native(), converter_arguments(audio, pcm_path),
                         start_error);
  // Nothing is removed when the program never started, since nothing at pcm_path then came from
  // it.
  if (!run) return AppError::build(error_messages::decode_mp3);
  if (!run->status.success()) {
    // Whatever it wrote before failing is partial: never mistaken for the recording.
    remove_pcm_file(pcm_path);
    return AppError::build(error_messages::decode_mp3);
  }

  auto samples = read_pcm_file(pcm_path);
  // The file is removed before the read result is checked, so it is gone even when reading failed.
  // A read error is reported ahead of a removal error.
  const bool removed = remove_pcm_file(pcm_path);
  if (!samples) return samples;
  if (!removed) return AppError::build(error_messages::remove_pcm_file);
  return samples;
}

}  // namespace lab_plv_desktop
