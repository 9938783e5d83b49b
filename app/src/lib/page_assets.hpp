// The page's files as compiled into the executable, and how a request to the
// private origin is answered from them.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace lab_plv_desktop {

// One embedded file. `path` has a leading "/" ("/index.html"); `brotli` is the
// file compressed with Brotli; `size` is the uncompressed length in bytes.
struct PageAsset {
  std::string_view path;
  std::string_view brotli;
  std::size_t size;
};

// The asset table, sorted by path (the embedder writes it that way).
class PageAssets {
 public:
  PageAssets() = default;
  explicit PageAssets(std::span<const PageAsset> sorted) : assets_(sorted) {}

  const PageAsset* find(std::string_view path) const;
  std::span<const PageAsset> all() const { return assets_; }

 private:
  std::span<const PageAsset> assets_;
};

// The table that the build generates from dist/.
PageAssets embedded_page_assets();

// For each of the page's script files, "'sha256-" + Base64(SHA-256 of its
// bytes) + "'": the script sources a content security policy would allow.
// No policy is configured, so this is a build record only.
std::span<const std::string_view> page_script_hashes();

struct PageResponse {
  int status = 200;
  std::string content_type;
  std::string body;
};

// The table key for a requested address: the query and fragment are dropped,
// an empty path means "/index.html", the rest is percent-decoded. `target` is
// what follows the origin ("/assets/a.js?x=1", "" or "/").
std::string page_asset_key(std::string_view target);

// Content type by file extension; scripts are served as "text/javascript"
// because modules with any other type silently do not run.
std::string_view page_content_type(std::string_view path);

// Brotli-decompresses `asset`. Empty on corrupt data (a build fault).
std::optional<std::string> decompress_page_asset(const PageAsset& asset);

// Answers one request for `target`: 200 with the decompressed file, or 404.
PageResponse serve_page_request(const PageAssets& assets, std::string_view target);

}  // namespace lab_plv_desktop
