/*
 * Serves the page's embedded files. A request target becomes a table key, and the key is found by
 * binary search in the path-sorted asset table. The asset's Brotli data is then decompressed into
 * the response body. The table must stay sorted by path for lookups to work. serve_page_request
 * ties the steps together and answers 404 both for a missing key and for data that does not
 * decode.
 */
#include "page_assets.hpp"

#include <brotli/decode.h>

#include <algorithm>

#include "percent_encoding.hpp"

namespace lab_plv_desktop {
namespace {

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

const PageAsset* PageAssets::find(std::string_view path) const {
  // lower_bound needs assets_ sorted by path under this same < comparison; the equality test then
  // rejects the nearest larger path.
  auto found = std::lower_bound(assets_.begin(), assets_.end(), path,
                                [](const PageAsset& asset, std::string_view key) { return asset.path < key; });
  return found != assets_.end() && found->path == path ? &*found : nullptr;
}

std::string page_asset_key(std::string_view target) {
  // The query and fragment are cut before decoding, so an encoded "%3F" survives into the key as
  // "?". Example: "/assets/a%20b.js?x=1" gives "/assets/a b.js".
  target = target.substr(0, target.find_first_of("?#"));
  if (!target.empty() && target.front() == '/') target.remove_prefix(1);
  if (target.empty()) return "/index.html";
  std::string key = "/";
  key += percent_decode(target);
  return key;
}

std::string_view page_content_type(std::string_view path) {
  static constexpr std::pair<std::string_view, std::string_view> types[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".webmanifest", "application/manifest+json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".txt", "text/plain; charset=utf-8"},
  };
  // Extensions compare case-sensitively against the end of the path, so "logo.PNG" falls through
  // to the octet-stream default.
  for (const auto& [extension, type] : types) {
    if (ends_with(path, extension)) return type;
  }
  return "application/octet-stream";
}

std::optional<std::string> decompress_page_asset(const PageAsset& asset) {
  std::string body(asset.size, '\0');
  // The buffer is sized to the recorded length; a decode that comes out shorter is caught by the
  // size check below.
  std::size_t decoded = body.size();
  auto result = BrotliDecoderDecompress(asset.brotli.size(),
                                        reinterpret_cast<const std::uint8_t*>(asset.brotli.data()), &decoded,
                                        reinterpret_cast<std::uint8_t*>(body.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != asset.size) return std::nullopt;
  return body;
}

PageResponse serve_page_request(const PageAssets& assets, std::string_view target) {
  std::string key = page_asset_key(target);
  const PageAsset* asset = assets.find(key);
  std::optional<std::string> body = asset ? decompress_page_asset(*asset) : std::nullopt;
  if (!body) return PageResponse{404, "text/plain; charset=utf-8", "not found"};
  // The type is looked up from the decoded key, so a request for "/" is served as text/html.
  return PageResponse{200, std::string(page_content_type(key)), std::move(*body)};
}

}  // namespace lab_plv_desktop
