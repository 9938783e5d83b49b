/*
 * Checks the allow-lists that gate outbound HTTP, file access, launching programs and opening
 * links. http_scope_allows returns the normalised URL only for paths under the service origin's
 * /api/. FileSystemScope accepts visible entries directly inside the data directory, plus anything
 * under files or folders added with add_picked. The shell and opener checks compare against fixed
 * forms.
 */
#include <gtest/gtest.h>

#include "scopes.hpp"
#include "temp_dir.hpp"

namespace lab_plv_desktop {
namespace {

namespace fs = std::filesystem;

TEST(HttpScope, OnlyTheServiceApiPasses) {
  const std::string origin = "https://parlevo.example.com";
  // An allowed URL comes back normalised: scheme and host are lower-cased, the default port is
  // dropped and dot-segments are resolved. Refused: anything that leaves /api/, including after
  // decoding escapes; user info; another scheme, port or host; surrounding spaces; and a bare
  // /api.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
      {"https://parlevo.example.com/api/transcriptions", "https://parlevo.example.com/api/transcriptions"},
      {"HTTPS://Parlevo.Example.COM/api/transcriptions", "https://parlevo.example.com/api/transcriptions"},
      {"https://parlevo.example.com:443/api/x?y=1", "https://parlevo.example.com/api/x?y=1"},
      {"https://parlevo.example.com/api/a/b/../c", "https://parlevo.example.com/api/a/c"},
      {"http://parlevo.example.com/api/transcriptions", std::nullopt},
      {"https://parlevo.example.com.evil/api/x", std::nullopt},
      {"https://host.evil/api/x", std::nullopt},
      {"https://parlevo.example.com@evil.com/api/x", std::nullopt},
      {"https://user:pw@parlevo.example.com/api/x", std::nullopt},
      {"https://parlevo.example.com:8443/api/x", std::nullopt},
      {"https://parlevo.example.com/apix", std::nullopt},
      {"https://parlevo.example.com/api", std::nullopt},
      {"https://parlevo.example.com/api/../x", std::nullopt},
      {"https://parlevo.example.com/api/%2e%2e/x", std::nullopt},
      {"https://parlevo.example.com/api/..%2fx", std::nullopt},
      {"https://parlevo.example.com/api%2F../x", std::nullopt},
      {"https://parlevo.example.com/api/a%5C..%5Cx", std::nullopt},
      {" https://parlevo.example.com/api/x", std::nullopt},
      {"https://parlevo.example.com/api/x ", std::nullopt},
      {"javascript:alert(1)", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [url, allowed] : cases) EXPECT_EQ(http_scope_allows(origin, url), allowed) << url;
}

TEST(HttpScope, LoopbackOriginKeepsItsPort) {
  // A loopback origin must match its port exactly, and localhost is not treated as 127.0.0.1.
  EXPECT_EQ(http_scope_allows("http://127.0.0.1:47615", "http://127.0.0.1:47615/api/transcriptions"),
            "http://127.0.0.1:47615/api/transcriptions");
  EXPECT_EQ(http_scope_allows("http://127.0.0.1:47615", "http://127.0.0.1:47616/api/transcriptions"), std::nullopt);
  EXPECT_EQ(http_scope_allows("http://127.0.0.1:47615", "http://localhost:47615/api/x"), std::nullopt);
}

struct FsScope : ::testing::Test {
  testing::TempDir root;
  fs::path data = root / "data";
  fs::path outside = root / "outside";
  FileSystemScope scope;
  void SetUp() override {
    fs::create_directories(data / "sub");
    fs::create_directories(outside);
    testing::write_file(data / "model.bin", "m");
    testing::write_file(outside / "secret", "s");
    // Three links test resolution: one leaves the data dir, one stays inside, and one points at
    // nothing.
    fs::create_symlink(outside / "secret", data / "link-out");
    fs::create_symlink(data / "model.bin", data / "link-in");
    fs::create_symlink(root / "nowhere", data / "dangling");
  }
  // Every check is made against the data directory, and only whether a path comes back matters
  // here.
  bool allowed(const fs::path& path) const { return scope.allows(data, path.string()).has_value(); }
};

TEST_F(FsScope, OnlyVisibleEntriesDirectlyInTheDataDirectory) {
  EXPECT_TRUE(allowed(data / "model.bin"));
  // A target need not exist yet, so output files can be approved before they are written.
  EXPECT_TRUE(allowed(data / "new-file.pcm")) << "a file that does not exist yet";
  EXPECT_TRUE(allowed(data / "link-in")) << "a link that stays inside";
  // ASCII letters in the directory part compare without regard to case.
  EXPECT_TRUE(allowed(root / "DATA" / "new")) << "ASCII case does not matter";
  // Refused: entries in subdirectories, hidden names, links that leave or dangle, .. escapes, the
  // data dir itself, and relative or empty paths.
  for (const fs::path& refused : {data / "sub" / "x", data / ".hidden", data / "link-out", data / "dangling",
                                  data / ".." / "outside" / "secret", data / "sub" / ".." / ".." / "x",
                                  outside / "secret", data, fs::path("relative/model.bin"), fs::path("")}) {
    EXPECT_FALSE(allowed(refused)) << refused;
  }
}

TEST_F(FsScope, PickedFilesAndFoldersJoinTheScope) {
  EXPECT_FALSE(allowed(outside / "secret"));
  // After a folder is picked, anything below it at any depth is allowed. A .. that climbs out is
  // not, and neither is a sibling whose name starts the same.
  scope.add_picked(outside);
  EXPECT_TRUE(allowed(outside / "secret"));
  EXPECT_TRUE(allowed(outside / "new" / "deeper"));
  EXPECT_FALSE(allowed(outside / ".." / "data2"));
  EXPECT_FALSE(allowed(root / "outsider"));
}

TEST(ShellScope, OnlyTheConverter) {
  EXPECT_TRUE(shell_scope_allows("binaries/ffmpeg"));
  // Only the exact text passes: no bare name, absolute path, trailing space or dot-segment
  // variant.
  for (const char* program : {"ffmpeg", "/usr/bin/ffmpeg", "binaries/ffmpeg ", "binaries/../ffmpeg", "sh", ""}) {
    EXPECT_FALSE(shell_scope_allows(program)) << program;
  }
}

TEST(OpenerScope, HttpAndHttpsOnly) {
  for (const char* url : {"https://example.com", "http://example.com/x"}) EXPECT_TRUE(opener_scope_allows(url)) << url;
  // The scheme must be lower-case http or https at the very start of the text.
  for (const char* url : {"mailto:a@b.c", "javascript:alert(1)", " https://x", "HTTPS://x", "file:///etc/passwd",
                          "ftp://x", ""}) {
    EXPECT_FALSE(opener_scope_allows(url)) << url;
  }
}

}  // namespace
}  // namespace lab_plv_desktop
