#include "model_download.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <system_error>
#include <utility>

#include "curl_handles.hpp"
#include "data_paths.hpp"
#include "unique_fd.hpp"

namespace lab_plv_desktop {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view part_suffix = ".part";
constexpr long max_redirects = 10;
// libcurl's receive buffer, and so the largest chunk handed to the file. The
// 16 KiB default costs one write() per 16 KiB; 128 KiB roughly doubles the
// throughput of a large model on a fast link (see parlevo_download_bench).
constexpr long receive_buffer_size = 128 * 1024;



bool path_exists(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0;
}

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

fs::path parent_dir(const std::string& path) {
  fs::path parent = fs::path(path).parent_path();
  return parent.empty() ? fs::path(".") : parent;
}

// Makes a finished rename durable. Best effort: the model file itself is
// already complete on disk when this runs.
void sync_dir(const fs::path& dir) {
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd) ::fsync(fd.get());
}

// The in-process half of the per-model-path lock. Entries live while a call
// for their path holds or waits for them.
std::shared_ptr<std::mutex> path_mutex(const std::string& path) {
  static std::mutex table_mutex;
  static std::map<std::string, std::weak_ptr<std::mutex>> table;
  std::lock_guard guard(table_mutex);
  std::erase_if(table, [](const auto& entry) { return entry.second.expired(); });
  auto& slot = table[path];
  auto mutex = slot.lock();
  if (!mutex) {
    mutex = std::make_shared<std::mutex>();
    slot = mutex;
  }
  return mutex;
}

// The cross-process half: flock() on "<model path>.lock". The lock file is
// left in place (removing it would let two processes lock different files).
// Empty when the file cannot be opened or locked (e.g. the directory is
// missing or read-only); the download then goes on under the in-process lock
// alone and fails, or not, on its own terms.
UniqueFd lock_model_path(const std::string& model_path) {
  std::string lock_path = model_path + ".lock";
  UniqueFd fd(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
  if (!fd) return {};
  while (::flock(fd.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return {};
  }
  return fd;
}

// Removes "<model path>.<uuid>.part" files of earlier runs that were killed.
// Only called while the cross-process lock is held, so none of them is being
// written.
void remove_stale_parts(const std::string& model_path) {
  const std::string prefix = fs::path(model_path).filename().string() + ".";
  std::error_code error;
  for (auto it = fs::directory_iterator(parent_dir(model_path), error); !error && it != fs::end(it);
       it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.size() == prefix.size() + 36 + part_suffix.size() && name.starts_with(prefix) &&
        name.ends_with(part_suffix)) {
      std::error_code ignored;
      fs::remove(it->path(), ignored);
    }
  }
}

// The file a body streams into; removed on destruction unless committed.
class PartFile {
 public:
  static std::optional<PartFile> create(const std::string& model_path) {
    // A name clash needs a repeated random draw; a few tries are plenty.
    for (int attempt = 0; attempt < 4; ++attempt) {
      std::string path = model_path + "." + new_uuid_v4() + std::string(part_suffix);
      UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
      if (fd) return PartFile(std::move(fd), std::move(path));
      if (errno != EEXIST) return std::nullopt;
    }
    return std::nullopt;
  }

  PartFile(PartFile&& other) noexcept
      : fd_(std::move(other.fd_)), path_(std::move(other.path_)), owned_(std::exchange(other.owned_, false)) {}
  PartFile& operator=(PartFile&& other) noexcept {
    if (this != &other) {
      discard();
      fd_ = std::move(other.fd_);
      path_ = std::move(other.path_);
      owned_ = std::exchange(other.owned_, false);
    }
    return *this;
  }
  ~PartFile() { discard(); }

  bool write(const char* data, std::size_t size) { return write_all(fd_.get(), data, size); }

  // Flushes, closes and renames the file onto `model_path`.
  Result<void> commit(const std::string& model_path) {
    if (::fsync(fd_.get()) != 0 || !fd_.close()) return AppError::build(error_messages::write_model_file);
    if (::rename(path_.c_str(), model_path.c_str()) != 0) {
      return AppError::build(error_messages::create_model_file);
    }
    owned_ = false;
    sync_dir(parent_dir(model_path));
    return {};
  }

 private:
  PartFile(UniqueFd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}

  void discard() {
    fd_.reset();
    if (std::exchange(owned_, false)) ::unlink(path_.c_str());
  }

  UniqueFd fd_;
  std::string path_;
  bool owned_ = true;
};

// State of one transfer, shared with libcurl's write callback.
class Transfer {
 public:
  Transfer(CURL* curl, const std::string& model_path, const DownloadProgressFn& on_progress)
      : curl_(curl), model_path_(model_path), on_progress_(on_progress) {}

  static std::size_t on_body(char* data, std::size_t, std::size_t size, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    // Returning fewer bytes than offered aborts the transfer (CURLE_WRITE_ERROR);
    // failure_ then says why.
    if (!transfer.part_ && !transfer.begin_body()) return 0;
    if (auto percent = transfer.progress_->add_chunk(size); percent && transfer.on_progress_) {
      try {
        transfer.on_progress_(*percent);
      } catch (...) {
        // An exception must not unwind through libcurl's C frames.
        transfer.callback_exception_ = std::current_exception();
        return 0;
      }
    }
    if (!transfer.part_->write(data, size)) {
      transfer.failure_ = error_messages::write_model_file;
      return 0;
    }
    transfer.written_ += size;
    return size;
  }

  // The outcome, given what curl_easy_perform() returned.
  Result<void> finish(CURLcode code) {
    if (callback_exception_) {
      part_.reset();
      std::rethrow_exception(callback_exception_);
    }
    if (failure_) return AppError::build(*failure_);
    // An empty body is no model either: as a file it would pass every later
    // existence check and fail every transcription.
    if (code != CURLE_OK || written_ == 0 || (declared_length_ != 0 && written_ != declared_length_)) {
      return AppError::build(error_messages::download_model);
    }
    return part_->commit(model_path_);
  }

 private:
  // The response head is complete: accept it or refuse it, then create the file.
  bool begin_body() {
    long status = 0;
    curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299) {
      failure_ = error_messages::download_model;
      return false;
    }
    curl_off_t length = -1;
    curl_easy_getinfo(curl_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    declared_length_ = length > 0 ? static_cast<std::uint64_t>(length) : 0;
    progress_.emplace(declared_length_);
    part_ = PartFile::create(model_path_);
    if (!part_) {
      failure_ = error_messages::create_model_file;
      return false;
    }
    return true;
  }

  CURL* curl_;
  const std::string& model_path_;
  const DownloadProgressFn& on_progress_;
  std::uint64_t declared_length_ = 0;
  std::uint64_t written_ = 0;
  std::optional<DownloadProgress> progress_;
  std::optional<PartFile> part_;
  std::optional<std::string_view> failure_;
  std::exception_ptr callback_exception_;
};

bool is_https(std::string_view url) {
  constexpr std::string_view scheme = "https://";
  return url.size() >= scheme.size() &&
         std::equal(scheme.begin(), scheme.end(), url.begin(),
                    [](char a, char b) { return a == (b >= 'A' && b <= 'Z' ? b - 'A' + 'a' : b); });
}

Result<void> fetch(const std::string& model_path, const DownloadProgressFn& on_progress, const std::string& url) {
  if (!curl_ready()) return AppError::build(error_messages::download_model);
  CurlEasy curl(curl_easy_init());
  if (!curl) return AppError::build(error_messages::download_model);
  Transfer transfer(curl.get(), model_path, on_progress);
  CURL* handle = curl.get();
  bool configured =
      curl_easy_setopt(handle, CURLOPT_URL, url.c_str()) == CURLE_OK &&
      curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
      curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, receive_buffer_size) == CURLE_OK &&
      curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
      curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
      curl_easy_setopt(handle, CURLOPT_MAXREDIRS, max_redirects) == CURLE_OK &&
      curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, is_https(url) ? "https" : "http,https") == CURLE_OK &&
      curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &Transfer::on_body) == CURLE_OK &&
      curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer) == CURLE_OK;
  if (!configured) return AppError::build(error_messages::download_model);
  return transfer.finish(curl_easy_perform(handle));
}

}  // namespace

std::optional<std::int8_t> DownloadProgress::add_chunk(std::size_t size) {
  if (declared_length_ == 0) return std::nullopt;
  received_ += static_cast<double>(size);
  double percent = received_ / static_cast<double>(declared_length_) * 100.0;
  auto whole = static_cast<std::int8_t>(std::clamp(percent, -128.0, 127.0));
  if (whole == last_percent_) return std::nullopt;
  last_percent_ = whole;
  return whole;
}

Result<void> download_model(const std::string& model_path, const std::string& /*model_type*/,
                            const DownloadProgressFn& on_progress, const std::string& url) {
  if (path_exists(model_path)) return {};

  auto mutex = path_mutex(model_path);
  std::lock_guard in_process(*mutex);
  UniqueFd across_processes = lock_model_path(model_path);
  // Whoever held the lock before us may have just put the model in place.
  if (path_exists(model_path)) return {};
  if (across_processes) remove_stale_parts(model_path);
  return fetch(model_path, on_progress, url);
}

Result<void> download_model(const std::string& model_path, const std::string& model_type,
                            const DownloadProgressFn& on_progress) {
  return download_model(model_path, model_type, on_progress, get_model_download_url(model_type));
}

DownloadProgressFn model_download_event_emitter(const AppHandle& handle, std::string model_type) {
  return [handle, model_type = std::move(model_type)](std::int8_t percent) {
    try {
      handle.emit("model_download", nlohmann::json{{"model_type", model_type}, {"progress", percent}});
    } catch (...) {
      // An event that cannot be sent never stops the download.
    }
  };
}

Result<void> init_model_download(const AppHandle& handle, const std::string& model_type, const std::string& url) {
  auto model_path = get_model_path(handle, model_type);
  if (!model_path) return model_path.error();
  return download_model(*model_path, model_type, model_download_event_emitter(handle, model_type), url);
}

Result<void> init_model_download(const AppHandle& handle, const std::string& model_type) {
  return init_model_download(handle, model_type, get_model_download_url(model_type));
}

}  // namespace lab_plv_desktop
