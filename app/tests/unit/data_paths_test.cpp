/*
 * Checks where the app data directory and the files inside it resolve, and when creating that
 * directory fails. Each test gets a fresh temporary HOME with XDG_DATA_HOME cleared, so the
 * default location is HOME/.local/share/<identifier>. A ScopedEnv changes one variable only for
 * its own scope, which lets a test move HOME or XDG_DATA_HOME for a block. The path getters must
 * read the environment on every call and create nothing on disk.
 */
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "build_config.hpp"
#include "data_paths.hpp"
#include "temp_dir.hpp"

namespace lab_plv_desktop {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

constexpr const char* kIdentifier = "com.ondacast.parlevo";

struct DataPaths : ::testing::Test {
  TempDir home;
  // Declared after home because members initialise in declaration order and this reads
  // home.path(); expected_dir depends on the same order.
  ScopedEnv home_env{"HOME", home.path().string()};
  ScopedEnv xdg_env{"XDG_DATA_HOME", std::nullopt};
  AppHandle handle{kIdentifier, nullptr};
  fs::path expected_dir = home.path() / ".local/share" / kIdentifier;
};

TEST_F(DataPaths, ResolveUnderHomeAndFollowHomeChangesAtOnce) {
  EXPECT_EQ(*get_model_path(handle, "base"), (expected_dir / "ggml-base.bin").string());
  TempDir other;
  // Nothing is cached: the next call must follow the new HOME to
  // other/.local/share/<identifier>/ggml-base.bin.
  ScopedEnv moved{"HOME", other.path().string()};
  EXPECT_EQ(*get_model_path(handle, "base"), (other.path() / ".local/share" / kIdentifier / "ggml-base.bin").string());
}

TEST_F(DataPaths, XdgDataHomeCountsOnlyWhenAbsolute) {
  TempDir xdg;
  {
    ScopedEnv set{"XDG_DATA_HOME", xdg.path().string()};
    EXPECT_EQ(*get_model_path(handle, "tiny"), (xdg.path() / kIdentifier / "ggml-tiny.bin").string());
  }
  // A relative XDG_DATA_HOME is ignored, and the HOME default applies again.
  ScopedEnv relative{"XDG_DATA_HOME", "relative/dir"};
  EXPECT_EQ(*get_model_path(handle, "tiny"), (expected_dir / "ggml-tiny.bin").string());
}

TEST_F(DataPaths, ModelFileNameFollowsTheTypeUnchanged) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"base", "ggml-base.bin"}, {"small", "ggml-small.bin"}, {"", "ggml-.bin"}, {"Base", "ggml-Base.bin"}};
  for (const auto& [type, name] : cases) {
    auto path = get_model_path(handle, type);
    ASSERT_TRUE(path) << type;
    EXPECT_EQ(*path, (expected_dir / name).string());
    EXPECT_FALSE(fs::exists(*path)) << "resolving a path creates nothing";
  }
}

TEST_F(DataPaths, DownloadAddressIsBaseOnlyForExactlyBase) {
  const std::string origin(build_config::service_origin);
  EXPECT_EQ(get_model_download_url("base"), origin + "/models/ggml-base.bin");
  for (const char* type : {"tiny", "Base", "BASE", "", "small", "base ", "bas"}) {
    EXPECT_EQ(get_model_download_url(type), origin + "/models/ggml-tiny.bin") << type;
  }
}

TEST_F(DataPaths, RawSampleNamesAreFreshVersion4Uuids) {
  // Lower-case version-4 UUID: the third group starts with 4 and the fourth with 8, 9, a or b.
  const std::regex shape("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\\.pcm");
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    auto path = get_temp_pcm_file_path(handle);
    ASSERT_TRUE(path);
    fs::path p(*path);
    EXPECT_EQ(p.parent_path(), expected_dir);
    // The 36 UUID characters plus the four of .pcm make 40.
    EXPECT_EQ(p.filename().string().size(), 40u);
    EXPECT_TRUE(std::regex_match(p.filename().string(), shape)) << p.filename();
    EXPECT_FALSE(fs::exists(p));
    seen.insert(*path);
  }
  // 200 distinct names from 200 calls, so each call draws a new name.
  EXPECT_EQ(seen.size(), 200u);
}

TEST_F(DataPaths, CreateMakesAllMissingParentsAndAcceptsAnExistingDirectory) {
  TempDir xdg;
  // Three missing levels lie between the temp dir and the target. The second call below must also
  // succeed on the directory the first one made.
  ScopedEnv set{"XDG_DATA_HOME", (xdg.path() / "a/b/c").string()};
  ASSERT_TRUE(create_app_data_dir(handle));
  EXPECT_TRUE(fs::is_directory(xdg.path() / "a/b/c" / kIdentifier));
  EXPECT_TRUE(create_app_data_dir(handle));
}

TEST_F(DataPaths, CreateFailsWhereItCannotWrite) {
  if (geteuid() == 0) {
    // Root ignores permission bits; a file in the way fails for everyone.
    testing::write_file(home.path() / ".local", "not a directory");
  } else {
    // Read and search only, so nothing can be created inside HOME.
    fs::permissions(home.path(), fs::perms::owner_read | fs::perms::owner_exec);
  }
  auto created = create_app_data_dir(handle);
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().message, "failed to create data dir");
}

TEST_F(DataPaths, AFileInTheWayOfTheDirectoryFails) {
  fs::create_directories(expected_dir.parent_path());
  testing::write_file(expected_dir, "");
  EXPECT_EQ(create_app_data_dir(handle).error().message, "failed to create data dir");
}

TEST_F(DataPaths, PathThatIsNotUtf8IsRefused) {
  // HOME gains a lone byte that is not valid UTF-8. Both getters refuse it, and so does a model
  // type holding such a byte.
  ScopedEnv set{"HOME", (home.path() / "caf\xe9").string()};
  EXPECT_EQ(get_model_path(handle, "base").error().message, "Failed to convert into os string");
  EXPECT_EQ(get_temp_pcm_file_path(handle).error().message, "Failed to convert into os string");
  EXPECT_EQ(get_model_path(AppHandle(kIdentifier, nullptr), "\xff").error().message,
            "Failed to convert into os string");
}

}  // namespace
}  // namespace lab_plv_desktop
