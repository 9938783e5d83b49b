#include "commands.hpp"

#include <cstdio>
#include <filesystem>

#include "data_paths.hpp"

namespace lab_plv_desktop {

Result<void> init_model(const AppHandle& handle, const std::string& model_type) {
  auto model_path = get_model_path(handle, model_type);
  if (!model_path) return model_path.error();
  std::error_code error;
  // Anything at the model path counts as present.
  if (std::filesystem::exists(*model_path, error)) return {};
  return AppError::build(error_messages::download_model);
}

Result<std::vector<Segment>> transcribe(const AppHandle& handle, const std::string& lang,
                                        const std::string& audio, const std::string& model_type) {
  (void)lang;
  (void)audio;
  auto pcm_path = get_temp_pcm_file_path(handle);
  if (!pcm_path) return pcm_path.error();
  auto model_path = get_model_path(handle, model_type);
  if (!model_path) return model_path.error();
  return AppError::build(error_messages::find_ffmpeg);
}

void register_commands(CommandDispatcher& dispatcher) {
  dispatcher.add("transcribe", {"lang", "audio", "modelType"},
                 [](const AppHandle& handle, std::vector<std::string> args) {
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
