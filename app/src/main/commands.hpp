// The two bridge commands and the set-up hook.
#pragma once

#include <string>
#include <vector>

#include "app_handle.hpp"
#include "bridge.hpp"
#include "records.hpp"

namespace lab_plv_desktop {

// Ensures the model file for `model_type` is in the application data
// directory, downloading it with "model_download" progress events when absent.
Result<void> init_model(const AppHandle& handle, const std::string& model_type);

// Converts `audio`, recognises it in `lang` with the model of `model_type`,
// streams each new line as a "transcription_line" event and returns the segments.
Result<std::vector<Segment>> transcribe(const AppHandle& handle, const std::string& lang,
                                        const std::string& audio, const std::string& model_type);

// The conversion and recognition steps of transcribe with the raw-sample file
// `pcm_path` and the model file `model_path` given.
Result<std::vector<Segment>> transcribe_file(const AppHandle& handle, const std::string& lang,
                                             const std::string& audio, const std::string& pcm_path,
                                             const std::string& model_path);

// transcribe with a model file of the caller's choice instead of a model type.
Result<std::vector<Segment>> transcribe_with_model_file(const AppHandle& handle, const std::string& lang,
                                                        const std::string& audio,
                                                        const std::string& model_path);

// Registers init_model and transcribe with their argument keys, in the order
// they are extracted.
void register_commands(CommandDispatcher& dispatcher);

// Creates the application data directory. On failure writes
// "failed to create app data dir" to stderr and returns false.
bool run_setup_hook(const AppHandle& handle);

}  // namespace lab_plv_desktop
