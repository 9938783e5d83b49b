/*
 * Decides whether the page may reach a URL, a file, a program or an address to open. URLs are
 * parsed with libcurl's URL API and compared part by part with the service origin. The approved
 * URL is rebuilt from the same handle, so the caller requests what was checked. File paths are
 * canonicalized when they exist and matched against the app data dir or paths added through
 * add_picked; the picked list is shared across threads under mutex_.
 */
#include "scopes.hpp"


#include <algorithm>
#include <memory>

#include "curl_handles.hpp"

namespace lab_plv_desktop {
namespace fs = std::filesystem;

namespace {


std::optional<std::string> url_part(CURLU* url, CURLUPart part, unsigned flags = 0) {
  // curl allocates the text; it is copied into the returned string while owned still holds it.
  char* text = nullptr;
  if (curl_url_get(url, part, &text, flags) != CURLUE_OK) return std::nullopt;
  CurlText owned(text);
  return std::string(text);
}

struct ParsedUrl {
  CurlUrl handle;
  std::string scheme, host, port, path;
};

std::optional<ParsedUrl> parse_url(std::string_view text) {
  // Any byte at or below space, and DEL, refuses the text before curl parses it.
  if (text.empty() || std::any_of(text.begin(), text.end(), [](unsigned char c) { return c <= 0x20 || c == 0x7F; })) {
    return std::nullopt;
  }
  CurlUrl url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, std::string(text).c_str(), 0) != CURLUE_OK) return std::nullopt;
  auto scheme = url_part(url.get(), CURLUPART_SCHEME);
  auto host = url_part(url.get(), CURLUPART_HOST);
  auto port = url_part(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  auto path = url_part(url.get(), CURLUPART_PATH);
  if (!scheme || !host || !port || !path) return std::nullopt;
  // curl_url_get fails when a part is absent, so the presence of either part refuses the URL.
  if (url_part(url.get(), CURLUPART_USER) || url_part(url.get(), CURLUPART_PASSWORD)) return std::nullopt;
  auto lower = [](std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
  };
  return ParsedUrl{std::move(url), lower(*scheme), lower(*host), *port, *path};
}

bool iequals_ascii(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

// True when a path segment, percent-decoded, could climb or hide a separator.
bool path_has_hidden_traversal(std::string_view path) {
  std::string lowered(path);
  std::transform(lowered.begin(), lowered.end(), lowered.begin(), [](unsigned char c) { return std::tolower(c); });
  // Lower-casing first catches both "%2F" and "%2f".
  if (lowered.find("%2f") != std::string::npos || lowered.find("%5c") != std::string::npos ||
      lowered.find('\\') != std::string::npos) {
    return true;
  }
  std::size_t start = 0;
  // Using <= visits the empty segment after a trailing "/". Example: "/api/%2e%2e/x" yields "",
  // "api", then "%2e%2e", which refuses.
  while (start <= lowered.size()) {
    std::size_t end = lowered.find('/', start);
    std::string_view segment = std::string_view(lowered).substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (segment == ".." || segment == "." || segment == "%2e%2e" || segment == ".%2e" || segment == "%2e." ||
        segment == "%2e") {
      return true;
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return false;
}

}  // namespace

std::optional<std::string> http_scope_allows(std::string_view service_origin, std::string_view url) {
  auto origin = parse_url(service_origin);
  auto target = parse_url(url);
  if (!origin || !target) return std::nullopt;
  if (target->scheme != origin->scheme || target->host != origin->host || target->port != origin->port) {
    return std::nullopt;
  }
  // rfind at position 0 is a prefix test.
  if (target->path.rfind("/api/", 0) != 0 || path_has_hidden_traversal(target->path)) return std::nullopt;
  // Request exactly what was checked: lower-case host, no default port.
  if (curl_url_set(target->handle.get(), CURLUPART_HOST, target->host.c_str(), 0) != CURLUE_OK) return std::nullopt;
  return url_part(target->handle.get(), CURLUPART_URL, CURLU_NO_DEFAULT_PORT);
}

std::optional<fs::path> FileSystemScope::allows(const fs::path& app_data_dir, const std::string& path) const {
  fs::path candidate(path);
  if (path.empty() || !candidate.is_absolute()) return std::nullopt;
  std::error_code error;
  // A path that does not exist is not canonicalized; it is only normalized lexically below.
  if (fs::symlink_status(candidate, error).type() != fs::file_type::not_found) {
    candidate = fs::canonical(candidate, error);
    if (error) return std::nullopt;  // a dangling or looping link leads nowhere we can check
  }
  candidate = candidate.lexically_normal();
  for (const fs::path& part : candidate) {
    if (part == "..") return std::nullopt;
  }

  fs::path base = app_data_dir;
  if (fs::path canonical_base = fs::canonical(app_data_dir, error); !error) base = canonical_base;
  const std::string name = candidate.filename().string();
  // Only direct children of the base match. Example: with base "/home/u/data",
  // "/home/u/Data/m.bin" passes, while "/home/u/data/sub/m.bin" and "/home/u/data/.x" do not.
  if (!name.empty() && name.front() != '.' && iequals_ascii(candidate.parent_path().native(), base.native())) {
    return candidate;
  }

  std::lock_guard lock(mutex_);
  for (const fs::path& picked : picked_) {
    // The comparison goes by whole path component: "/a/b" covers "/a/b/c" but not "/a/bc". A
    // candidate shorter than the picked path stops early and is refused.
    auto [picked_end, candidate_it] = std::mismatch(picked.begin(), picked.end(), candidate.begin(), candidate.end());
    if (picked_end == picked.end()) return candidate;  // the picked path itself, or inside a picked folder
  }
  return std::nullopt;
}

void FileSystemScope::add_picked(const fs::path& picked) {
  std::error_code error;
  // Canonicalization runs before locking, so file system access does not hold mutex_. A path that
  // cannot be canonicalized is kept in its lexically normalized form.
  fs::path canonical = fs::canonical(picked, error);
  std::lock_guard lock(mutex_);
  picked_.push_back(error ? picked.lexically_normal() : canonical);
}

bool shell_scope_allows(std::string_view program) { return program == allowed_program; }

bool opener_scope_allows(std::string_view url) {
  static const std::regex pattern("^https?://");
  return std::regex_search(url.begin(), url.end(), pattern);
}

}  // namespace lab_plv_desktop
