// The application data directory, the names of the files in it and the model
// catalogue. Nothing here keeps state: every call resolves the directory
// afresh from the environment (a changed HOME is followed at once), and only
// create_app_data_dir touches the file system.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app_handle.hpp"
#include "records.hpp"

namespace lab_plv_desktop {

// The platform's per-user data directory: on Linux $XDG_DATA_HOME when it is
// an absolute path, else $HOME/.local/share; on macOS
// $HOME/Library/Application Support. HOME falls back to the user database.
// Empty when there is no home directory.
std::optional<std::filesystem::path> user_data_dir();

// user_data_dir() joined with the handle's identifier.
std::optional<std::filesystem::path> app_data_dir(const AppHandle& handle);

// Creates the application data directory and every missing parent.
// An existing directory is success.
Result<void> create_app_data_dir(const AppHandle& handle);

// The application data directory joined with `file_name`, as UTF-8 text.
// Creates nothing.
Result<std::string> get_app_data_dir_file_path(const AppHandle& handle, std::string_view file_name);

// "ggml-" + model_type + ".bin" in the application data directory; the type
// is used unchanged, whatever it holds.
Result<std::string> get_model_path(const AppHandle& handle, std::string_view model_type);

// A fresh "<uuid-v4>.pcm" path in the application data directory on every call.
Result<std::string> get_temp_pcm_file_path(const AppHandle& handle);

// The base model's address for exactly "base", the tiny model's otherwise.
std::string get_model_download_url(std::string_view model_type);

// A version-4 UUID from the OS random source, as 36 lower-case characters.
std::string new_uuid_v4();

}  // namespace lab_plv_desktop
