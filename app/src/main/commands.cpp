/*
 * Implements the bridge commands on top of audio conversion, model download and recognition.
 * transcribe resolves a raw-sample path and the model path for a model type, then hands both to
 * transcribe_file. transcribe_file decodes the audio to samples and passes them to recognition,
 * forwarding each recognised line to the page as it comes. transcribe_with_model_file takes the
 * same route with a model file the caller names. register_commands binds the handlers to the
 * dispatcher by name, and run_setup_hook creates the data directory that the download and the
 * raw-sample file rely on.
 */
#include "commands.hpp"

#include <cstdio>

#include "audio_conversion.hpp"
#include "data_paths.hpp"
#include "model_download.hpp"
#include "recognition.hpp"
#include "utf8.hpp"

namespace lab_plv_desktop {

Result<void> init_model(const AppHandle& handle, const std::string& model_type) {
  return init_model_download(handle, model_type);
}

Result<std::vector<Segment>> transcribe_with_model_file(const AppHandle& handle, const std::string& lang,
                                                        const std::string& audio,
                                                        const std::string& model_path) {
  auto pcm_path = get_temp_pcm_file_path(handle);
  if (!pcm_path) return pcm_path.error();
  return transcribe_file(handle, lang, audio, *pcm_path, model_path);
}

Result<std::vector<Segment>> transcribe_file(const AppHandle& handle, const std::string& lang,
                                             const std::string& audio, const std::string& pcm_path,
                                             const std::string& model_path) {
  auto samples = decode_mp3(audio, pcm_path);
  // A conversion failure ends the call here, so recognition never starts without samples.
  if (!samples) return samples.error();
  return get_whisper_segments(model_path, std::move(samples).value(), lang, [&handle](std::string_view line) {
    // The page gets the line as recognised; a line that is not UTF-8 text is sent empty.
    handle.emit("transcription_line",
                nlohmann::json{{"text", is_valid_utf8(line) ? std::string(line) : std::string()}});
  });
}

Result<std::vector<Segment>> transcribe(const AppHandle& handle, const std::string& lang,
                                        const std::string& audio, const std::string& model_type) {
  auto pcm_path = get_temp_pcm_file_path(handle);
  if (!pcm_path) return pcm_path.error();
  // Resolved after the raw-sample path; either failure returns its own error before the audio is
  // touched.
  auto model_path = get_model_path(handle, model_type);
  if (!model_path) return model_path.error();
  return transcribe_file(handle, lang, audio, *pcm_path, *model_path);
}

void register_commands(CommandDispatcher& dispatcher) {
  dispatcher.add("transcribe", {"lang", "audio", "modelType"},
                 [](const AppHandle& handle, std::vector<std::string> args) {
                   // The args arrive in the order of the keys given to add, so args[0] is lang,
                   // args[1] audio and args[2] modelType.
                   return Reply::from(transcribe(handle, args[0], args[1], args[2]));
                 });
  dispatcher.add("init_model", {"modelType"}, [](const AppHandle& handle, std::vector<std::string> args) {
    return Reply::from(init_model(handle, args[0]));
  });
}

bool run_setup_hook(const AppHandle& handle) {
  if (create_app_data_dir(handle)) return true;
  std::fputs("failed to create app data dir\n", stderr);
  return false;
}

}  // namespace lab_plv_desktop
