// Fetching a speech model file into the application data directory, with
// whole-percentage progress.
//
// Usage (the body of the init_model command):
//   return init_model_download(handle, model_type);
//
// Or, with a callback of one's own:
//   auto outcome = download_model(path, "base", [](std::int8_t percent) { ... },
//                                 get_model_download_url("base"));
//
// Contract of a download:
// - Anything at the model path (a file of any size, a directory) counts as the
//   model: the call succeeds at once, with no request and no progress call.
// - One HTTP GET (redirects followed, see below). Only a 2xx response with a
//   non-empty body is stored; any other status, or an empty body, is "failed
//   to download model" and creates nothing.
// - The body streams into "<model path>.<uuid>.part" beside the model path and
//   is renamed onto the model path only when the transfer ended cleanly and,
//   when the response declared a length, exactly that many bytes arrived; the
//   file is flushed to disk (fsync) before the rename. So the model path holds
//   either nothing or a complete body, also when the process is killed
//   mid-way. On failure the ".part" file is removed; ".part" files left by a
//   killed run are removed by the next download of the same model.
// - Calls for the same model path are serialized: an in-process lock per path
//   plus flock() on "<model path>.lock" (across processes; skipped when that
//   file cannot be opened). A call that waited finds the file in place and
//   succeeds without a request.
// - Redirects: at most 10 are followed. From an https address only https
//   targets are followed; from an http address http and https. Other schemes
//   (file:, ftp:, ...) are refused.
// - Failure messages: the request, a non-2xx status, a broken or short body
//   give "failed to download model"; the ".part" file cannot be created, or
//   renamed onto the model path, "failed to create model file"; a write, the
//   flush or the close fails, "failed to write model file". The cause is dropped.
// - No time-out of its own: a server that stalls keeps the call waiting.
//
// Thread safety: any thread may call these functions at any time. Blocking:
// the call runs the whole transfer on the calling thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app_handle.hpp"
#include "records.hpp"

namespace lab_plv_desktop {

// Receives the new whole-number percentage of the body received, each time it
// changes, on the downloading thread, before the chunk that changed it is
// written. Never called with 0, never twice with the same value, never when
// the response declares no length. The callback must not throw; if it does,
// the download is abandoned as a failure (nothing is left on disk) and the
// exception is rethrown to the caller of download_model.
using DownloadProgressFn = std::function<void(std::int8_t percent)>;

// Progress arithmetic of one download: the received count is a double, the
// percentage is received / declared * 100 bounded to [-128, 127] and
// truncated toward zero.
class DownloadProgress {
 public:
  // `declared_length` is the response's Content-Length, 0 when it has none.
  explicit DownloadProgress(std::uint64_t declared_length) : declared_length_(declared_length) {}

  // Counts a chunk of `size` bytes. Returns the new percentage when it differs
  // from the last one returned (initially 0); nothing when unchanged or when
  // no length was declared.
  std::optional<std::int8_t> add_chunk(std::size_t size);

 private:
  std::uint64_t declared_length_;
  double received_ = 0.0;
  std::int8_t last_percent_ = 0;
};

// Ensures a model file at `model_path`, fetching `url` when nothing is there.
// `model_type` is the catalogue name the file belongs to; callers pass
// get_model_download_url(model_type) as `url` (tests pass a loopback address).
Result<void> download_model(const std::string& model_path, const std::string& model_type,
                            const DownloadProgressFn& on_progress, const std::string& url);

// download_model() from get_model_download_url(model_type).
Result<void> download_model(const std::string& model_path, const std::string& model_type,
                            const DownloadProgressFn& on_progress);

// The progress callback of init_model: emits "model_download" with
// {"model_type": model_type, "progress": percent} through `handle`. A failure
// to emit is ignored.
DownloadProgressFn model_download_event_emitter(const AppHandle& handle, std::string model_type);

// The body of the init_model command: get_model_path() for `model_type` (its
// AppError is returned as is), then download_model() from `url` with
// model_download_event_emitter() as the progress callback.
Result<void> init_model_download(const AppHandle& handle, const std::string& model_type,
                                 const std::string& url);

// init_model_download() from get_model_download_url(model_type).
Result<void> init_model_download(const AppHandle& handle, const std::string& model_type);

}  // namespace lab_plv_desktop
