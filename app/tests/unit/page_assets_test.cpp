/*
 * Checks how built web pages are served from a table of Brotli-compressed assets. page_asset_key
 * reduces a request target to a table key, and serve_page_request looks that key up, decompresses
 * the bytes and adds a content type chosen by extension. embedded_page_assets exposes the table
 * built into the program, together with CSP hashes for its scripts. The fixture compresses its own
 * plain texts, so each body can be compared with the original.
 */
#include <gtest/gtest.h>

#include <brotli/encode.h>

#include "page_assets.hpp"

namespace lab_plv_desktop {
namespace {

// Uses the library's one-shot encoder. The buffer starts at the encoder's worst-case size plus
// slack and is shrunk to the size the encoder writes back through size.
std::string compress(const std::string& bytes) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16, '\0');
  std::size_t size = out.size();
  BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                        reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                        reinterpret_cast<std::uint8_t*>(out.data()));
  out.resize(size);
  return out;
}

struct PageServing : ::testing::Test {
  std::string index = "<!doctype html><title>Parlevo</title>";
  std::string script = std::string(5000, 'x') + "export {};";
  // Four raw bytes including a NUL, built with an explicit length so the string is not cut at the
  // NUL.
  std::string binary = std::string("\0\1\2\xff", 4);
  std::string index_br = compress(index), script_br = compress(script), binary_br = compress(binary),
              empty_br = compress("");
  // Each entry holds a key, the compressed bytes and the uncompressed size. The CSS entry reuses
  // the HTML bytes, so a match shows the type comes from the key, not from the content.
  std::vector<PageAsset> table{
      {"/assets/font/Inter-Regular.woff2", binary_br, binary.size()},
      {"/assets/index-a1.js", script_br, script.size()},
      {"/assets/my file.css", index_br, index.size()},
      {"/empty.txt", empty_br, 0},
      {"/index.html", index_br, index.size()},
  };
  PageAssets assets{table};
};

TEST_F(PageServing, TargetsMapToKeys) {
  // The query and fragment are cut off, and an empty target or a bare slash maps to /index.html.
  // Percent escapes are decoded once, %2F included, and a malformed escape stays as written.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"", "/index.html"},
      {"/", "/index.html"},
      {"/?x=1", "/index.html"},
      {"#top", "/index.html"},
      {"/index.html?v=2#frag", "/index.html"},
      {"/assets/my%20file.css", "/assets/my file.css"},
      {"/assets/%69ndex-a1.js", "/assets/index-a1.js"},
      {"/a%2Fb", "/a/b"},
      {"/bad%zzescape%", "/bad%zzescape%"},
  };
  for (const auto& [target, key] : cases) EXPECT_EQ(page_asset_key(target), key) << target;
}

TEST_F(PageServing, ServesDecompressedBytesWithTheirContentType) {
  struct Case {
    std::string target;
    std::string type;
    std::string body;
  };
  const std::vector<Case> cases{
      {"", "text/html; charset=utf-8", index},
      {"/assets/index-a1.js?import", "text/javascript; charset=utf-8", script},
      {"/assets/my%20file.css", "text/css; charset=utf-8", index},
      {"/assets/font/Inter-Regular.woff2", "font/woff2", binary},
      {"/empty.txt", "text/plain; charset=utf-8", ""},
  };
  for (const Case& c : cases) {
    PageResponse response = serve_page_request(assets, c.target);
    EXPECT_EQ(response.status, 200) << c.target;
    EXPECT_EQ(response.content_type, c.type) << c.target;
    EXPECT_EQ(response.body, c.body) << c.target;
  }
}

TEST_F(PageServing, AnythingNotInTheTableIs404) {
  // Keys must match exactly: no case folding, no cleanup of trailing slashes or dot-segments, and
  // a decoded NUL gives a different key.
  for (const char* target : {"/missing.js", "/INDEX.HTML", "/assets/", "/assets/index-a1.js/", "/../index.html",
                             "//index.html", "/index.html%00"}) {
    EXPECT_EQ(serve_page_request(assets, target).status, 404) << target;
  }
}

TEST_F(PageServing, CorruptCompressedDataIs404NotGarbage) {
  std::string junk = "not brotli at all";
  // The bytes are not Brotli, so the declared size of 100 cannot be reached. A failed decode must
  // give 404 rather than a partial body.
  std::vector<PageAsset> broken{{"/index.html", junk, 100}};
  EXPECT_EQ(serve_page_request(PageAssets(broken), "/").status, 404);
}

TEST(PageContentType, ByExtension) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"/a.html", "text/html; charset=utf-8"}, {"/a.mjs", "text/javascript; charset=utf-8"},
      {"/a.svg", "image/svg+xml"},            {"/a.png", "image/png"},
      {"/a.jpg", "image/jpeg"},               {"/favicon.ico", "image/x-icon"},
      {"/f.woff", "font/woff"},               {"/site.webmanifest", "application/manifest+json"},
      {"/noext", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(page_content_type(path), type) << path;
}

TEST(EmbeddedPage, HoldsTheEntryPageAndScriptHashes) {
  // The build embeds dist/; every script gets a CSP hash record.
  PageAssets page = embedded_page_assets();
  ASSERT_NE(page.find("/index.html"), nullptr);
  PageResponse response = serve_page_request(page, "/");
  EXPECT_NE(response.body.find("Parlevo"), std::string::npos);
  std::size_t scripts = 0;
  // Counts the entries ending in .js; each bool adds 0 or 1.
  for (const PageAsset& asset : page.all()) scripts += asset.path.ends_with(".js");
  ASSERT_EQ(page_script_hashes().size(), scripts);
  for (std::string_view hash : page_script_hashes()) {
    EXPECT_TRUE(hash.starts_with("'sha256-") && hash.ends_with("='")) << hash;
    // Eight characters for 'sha256-, 44 for the base64 of a 32-byte digest, and one for the
    // closing quote.
    EXPECT_EQ(hash.size(), 8u + 44u + 1u);
  }
}

}  // namespace
}  // namespace lab_plv_desktop
