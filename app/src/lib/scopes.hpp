// The scopes within which the page may use the host's own operations. Every
// check works on the parsed, canonical value that the operation then uses.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

namespace lab_plv_desktop {

// Refusal texts; the refused value follows.
inline constexpr std::string_view url_not_allowed = "url not allowed on the configured scope: ";
inline constexpr std::string_view path_not_allowed = "path not allowed on the configured scope: ";
inline constexpr std::string_view program_not_allowed = "program not allowed on the configured shell scope: ";

// HTTP: addresses matching `origin` + "/api/*". The address is parsed and
// normalized (scheme and host lower-cased, default port dropped, dot segments
// removed); scheme, host and port must equal the origin's, the path must start
// with "/api/", and a path holding an encoded "/" or "\" or a ".." segment (even
// encoded) is refused, as is any user information or white space.
// Returns the normalized address to request, or nullopt when refused.
std::optional<std::string> http_scope_allows(std::string_view service_origin, std::string_view url);

// File system: `path` must be absolute. When something exists at it (a link
// included) it is made canonical first. It then matches "<app data dir>/*"
// where "*" does not cross "/" and does not match a name beginning with ".",
// letters compared without regard to ASCII case; or it is, or lies under, a
// path the user picked in a dialog during this run.
// Returns the path the operation must use, or nullopt when refused.
class FileSystemScope {
 public:
  std::optional<std::filesystem::path> allows(const std::filesystem::path& app_data_dir,
                                              const std::string& path) const;
  // A file or folder the user picked in a dialog joins the scope for the rest of the run.
  void add_picked(const std::filesystem::path& picked);

 private:
  mutable std::mutex mutex_;
  std::vector<std::filesystem::path> picked_;
};

// Programs: only "binaries/ffmpeg", the converter shipped beside the executable.
inline constexpr std::string_view allowed_program = "binaries/ffmpeg";
bool shell_scope_allows(std::string_view program);

// Opening addresses: the exact text must match ^https?://.
bool opener_scope_allows(std::string_view url);

}  // namespace lab_plv_desktop
