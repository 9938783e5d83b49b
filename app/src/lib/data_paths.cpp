/*
 * Resolves the per-user data directory from HOME, XDG_DATA_HOME or the user database and appends
 * the handle's identifier. It also builds the names of files inside that directory: model files,
 * temporary PCM files named by random UUIDs, and the model download address. Every path call
 * resolves the directory again through app_data_dir(). Failures come back as AppError values built
 * from error_messages.
 */
#include "data_paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "build_config.hpp"
#include "utf8.hpp"

namespace lab_plv_desktop {
namespace fs = std::filesystem;

namespace {

std::optional<fs::path> home_dir() {
  if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home);
  // sysconf returns -1 when it sets no limit, and then a fixed 16384-byte buffer is used.
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // A lookup error, no entry for the user, or an empty home field all give nullopt.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
      !found->pw_dir || !*found->pw_dir) {
    return std::nullopt;
  }
  return fs::path(found->pw_dir);
}

}  // namespace

std::optional<fs::path> user_data_dir() {
#if defined(__APPLE__)
  auto home = home_dir();
  if (!home) return std::nullopt;
  return *home / "Library" / "Application Support";
#else
  // Only a value starting with '/' is used, so a relative or empty XDG_DATA_HOME falls back to
  // HOME.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/') return fs::path(xdg);
  auto home = home_dir();
  if (!home) return std::nullopt;
  return *home / ".local" / "share";
#endif
}

std::optional<fs::path> app_data_dir(const AppHandle& handle) {
  auto base = user_data_dir();
  if (!base) return std::nullopt;
  return *base / handle.identifier();
}

Result<void> create_app_data_dir(const AppHandle& handle) {
  auto dir = app_data_dir(handle);
  if (!dir) return AppError::build(error_messages::resolve_data_dir);
  std::error_code error;
  fs::create_directories(*dir, error);
  // The is_directory check makes an existing non-directory at that path a failure.
  if (error || !fs::is_directory(*dir, error)) return AppError::build(error_messages::create_data_dir);
  return {};
}

Result<std::string> get_app_data_dir_file_path(const AppHandle& handle, std::string_view file_name) {
  auto dir = app_data_dir(handle);
  if (!dir) return AppError::build(error_messages::resolve_data_dir);
  std::string joined = (*dir / fs::path(file_name)).native();
  // A joined path whose bytes are not valid UTF-8 is rejected rather than returned.
  if (!is_valid_utf8(joined)) return AppError::build(error_messages::convert_os_string);
  return joined;
}

Result<std::string> get_model_path(const AppHandle& handle, std::string_view model_type) {
  std::string file_name = "ggml-";
  // Model type "base" gives the file name "ggml-base.bin".
  file_name.append(model_type).append(".bin");
  return get_app_data_dir_file_path(handle, file_name);
}

Result<std::string> get_temp_pcm_file_path(const AppHandle& handle) {
  return get_app_data_dir_file_path(handle, new_uuid_v4() + ".pcm");
}

std::string get_model_download_url(std::string_view model_type) {
  std::string url(build_config::service_origin);
  // Any other type, even "Base", gets the tiny model's path.
  url += model_type == "base" ? "/models/ggml-base.bin" : "/models/ggml-tiny.bin";
  return url;
}

std::string new_uuid_v4() {
  std::array<std::uint8_t, 16> bytes{};
  if (getentropy(bytes.data(), bytes.size()) != 0) {
    // Without the OS random source names could collide: a fault to surface, not to hide.
    throw std::system_error(errno, std::generic_category(), "getentropy");
  }
  // Sets the high nibble of byte 6 to 4 and the top two bits of byte 8 to 10, which is the
  // version-4 layout.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);

  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Hyphens before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 grouping: 32 hex digits plus 4
    // hyphens make 36 characters.
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 0x0F];
  }
  return text;
}

}  // namespace lab_plv_desktop
