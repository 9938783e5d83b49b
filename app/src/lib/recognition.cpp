#include "recognition.hpp"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include <whisper.h>

#include "utf8.hpp"

namespace lab_plv_desktop {
namespace {

struct WhisperFree {
  void operator()(whisper_context* context) const { whisper_free(context); }
};
using WhisperContext = std::unique_ptr<whisper_context, WhisperFree>;

void drop_log_line(ggml_log_level, const char*, void*) {}

// whisper.cpp routes its own and ggml's logging through one process-wide hook
// that it reads without a lock: set it once, before the first run.
void silence_library_log() {
  static std::once_flag once;
  std::call_once(once, [] { whisper_log_set(drop_log_line, nullptr); });
}

// What new_segment_callback reaches through its user data.
struct LineSink {
  const LineCallback& on_line;
  // The line callback's exception, kept until the library call has returned:
  // unwinding through whisper_full would leave its state half-updated.
  std::exception_ptr failure;
};

// Registered with whisper.cpp; runs on the thread inside whisper_full. The
// library adds segments one at a time with this run's parameters, so reading
// only the newest one passes every segment on exactly once.
void new_segment_callback(whisper_context*, whisper_state* state, int /*n_new*/, void* user_data) {
  auto& sink = *static_cast<LineSink*>(user_data);
  if (sink.failure) return;
  const int n_segments = whisper_full_n_segments_from_state(state);
  if (n_segments <= 0) return;
  const char* text = whisper_full_get_segment_text_from_state(state, n_segments - 1);
  std::string_view line = text != nullptr ? std::string_view(text) : std::string_view();
  if (!is_valid_utf8(line)) line = {};
  try {
    sink.on_line(line);
  } catch (...) {
    sink.failure = std::current_exception();
  }
}

// The library's greedy defaults, adjusted for this run. Every value the run
// depends on is set here when whisper.cpp v1.9.1's default differs from it:
// no_context (default true: the run carries text context between windows),
// greedy.best_of (default 5), n_threads (default min(4, hardware threads)),
// language (default "en"), print_progress and print_timestamps (default true).
// translate, print_special and print_realtime already default to false and
// are set anyway as part of the run's contract. All else keeps the default.
whisper_full_params run_params(LineSink& sink, const std::string& language) {
  whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  params.greedy.best_of = 1;
  params.new_segment_callback_user_data = &sink;
  params.new_segment_callback = new_segment_callback;
  params.n_threads = get_n_threads_for_inference();
  params.translate = false;
  params.language = language.c_str();
  params.print_special = false;
  params.print_progress = false;
  params.print_realtime = false;
  params.print_timestamps = false;
  params.no_context = false;
  return params;
}

// The context defaults are those of the deprecated whisper_init_from_file.
// The loader builds the model in standard containers, so running out of
// memory throws std::bad_alloc where the C interface would give null.
WhisperContext load_model(const std::string& model_path) {
  try {
    return WhisperContext(whisper_init_from_file_with_params(model_path.c_str(), whisper_context_default_params()));
  } catch (const std::exception&) {
    return nullptr;
  }
}

// whisper_full, with the library's own exceptions as a failed run: besides
// std::bad_alloc, a model file cut short before its tensors loads as an
// "empty model" without vocabulary, whose run then throws std::out_of_range.
// Exceptions of the line callback never get here (new_segment_callback keeps
// them).
int run_model(whisper_context* context, const whisper_full_params& params, const std::vector<float>& samples) {
  try {
    return whisper_full(context, params, samples.data(), static_cast<int>(samples.size()));
  } catch (const std::exception&) {
    return -1;
  }
}

}  // namespace

namespace detail {

Result<std::vector<Segment>> get_whisper_segments(const std::string& model_path, std::vector<float> samples,
                                                  const std::string& language, const LineCallback& on_line,
                                                  std::size_t max_sample_count) {
  // A local, not the parameter: parameters may outlive the call until the end
  // of the caller's expression, and the samples must be gone by the return.
  const std::vector<float> owned = std::move(samples);
  silence_library_log();

  if (model_path.find('\0') != std::string::npos) return AppError::build(error_messages::load_model);
  WhisperContext context = load_model(model_path);
  if (!context) return AppError::build(error_messages::load_model);

  // The library takes NUL-terminated text and an int count: refuse what
  // would reach it truncated.
  if (language.find('\0') != std::string::npos ||
      owned.size() > std::min(max_sample_count, max_library_sample_count)) {
    return AppError::build(error_messages::run_model);
  }

  LineSink sink{on_line, nullptr};
  const whisper_full_params params = run_params(sink, language);
  const int status = run_model(context.get(), params, owned);
  if (sink.failure) std::rethrow_exception(sink.failure);
  if (status != 0) return AppError::build(error_messages::run_model);

  std::vector<Segment> segments;
  const int n_segments = whisper_full_n_segments(context.get());
  for (int i = 0; i < n_segments; ++i) {
    const char* text = whisper_full_get_segment_text(context.get(), i);
    if (text == nullptr || !is_valid_utf8(text)) return AppError::build(error_messages::get_segment_text);
    std::string start = format_duration(whisper_full_get_segment_t0(context.get(), i));
    std::string end = format_duration(whisper_full_get_segment_t1(context.get(), i));
    segments.push_back(Segment{std::move(start), std::move(end), std::string(trim_unicode_white_space(text))});
  }
  return segments;
}

}  // namespace detail

Result<std::vector<Segment>> get_whisper_segments(const std::string& model_path, std::vector<float> samples,
                                                  const std::string& language, const LineCallback& on_line) {
  return detail::get_whisper_segments(model_path, std::move(samples), language, on_line,
                                      max_library_sample_count);
}

std::int32_t n_threads_for_processors(unsigned processors) {
  if (processors <= 1) return 1;
  return static_cast<std::int32_t>(std::min(processors, 6u)) - 1;
}

std::int32_t get_n_threads_for_inference() {
  return n_threads_for_processors(std::thread::hardware_concurrency());
}

std::string format_duration(std::int64_t timestamp) {
  // Worked in 10 ms units, so no timestamp overflows on the way to milliseconds.
  const long long t = std::max<std::int64_t>(timestamp, 0);
  const long long total_seconds = t / 100;
  char text[48];
  std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld,%03lld", total_seconds / 3600, total_seconds % 3600 / 60,
                total_seconds % 60, t % 100 * 10);
  return text;
}

}  // namespace lab_plv_desktop
