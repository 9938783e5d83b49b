/*
 * Integration tests for install_update, which unpacks a tar.gz update over an installation folder,
 * and for running_installation_dir. The fixture builds an installation with a symlink, binary
 * content and read-only parts, then snapshots it. expect_untouched compares against that snapshot
 * after each failure, so a refused archive or a failure mid-extraction must restore the tree with
 * its modes and leave nothing beside it. The successful cases check modes, symlinks, hard links
 * and the top-level folder rule entry by entry.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tar_gz_builder.hpp"
#include "temp_dir.hpp"
#include "tree_snapshot.hpp"
#include "update_install.hpp"

namespace lab_plv_desktop {
namespace {

namespace fs = std::filesystem;
using testing::snapshot_tree;
using testing::TarGzBuilder;

// A fake installation "parlevo/" in its own temp dir, with read-only parts so
// that a restore that loses permissions shows.
class UpdateInstall : public ::testing::Test {
 protected:
  // notes.txt at 0400 inside a 0555 share folder means a restore must reapply these modes and cope
  // with an unwritable folder, or the snapshot differs.
  void SetUp() override {
    fs::create_directories(installation / "lib");
    fs::create_directories(installation / "share");
    testing::write_file(installation / "parlevo", "old executable");
    // Length 11 keeps the embedded NUL, so contents are compared as bytes rather than as C
    // strings.
    testing::write_file(installation / "lib" / "libold.so", std::string("old\0library", 11));
    testing::write_file(installation / "share" / "notes.txt", "old notes");
    fs::create_symlink("parlevo", installation / "current");
    fs::permissions(installation / "parlevo", fs::perms(0755));
    fs::permissions(installation / "share" / "notes.txt", fs::perms(0400));
    fs::permissions(installation / "share", fs::perms(0555));
    before = snapshot_tree(installation);
  }

  // The installation is exactly as SetUp left it and nothing else lies beside it.
  void expect_untouched() {
    EXPECT_EQ(snapshot_tree(installation), before);
    EXPECT_EQ(testing::list_names(dir.path()), std::set<std::string>{"parlevo"});
  }

  testing::TempDir dir;
  fs::path installation = dir / "parlevo";
  std::map<std::string, std::string> before;
};

// The archive's top-level folder becomes the installation itself, so its 0750 mode is applied to
// the installation root.
TEST_F(UpdateInstall, ReplacesTheInstallationWithTheArchivesTopLevelFolder) {
  std::string archive = TarGzBuilder()
                            .folder("Parlevo-0.0.5", 0750)
                            .file("Parlevo-0.0.5/parlevo", "new executable", 0755)
                            .file("Parlevo-0.0.5/setuid", "s", 04755)
                            .file("Parlevo-0.0.5/lib/libnew.so", std::string("new\0library", 11), 0666)
                            .folder("Parlevo-0.0.5/readonly", 0555)
                            .file("Parlevo-0.0.5/readonly/data", "data", 0444)
                            .symlink("Parlevo-0.0.5/current", "parlevo")
                            .symlink("Parlevo-0.0.5/lib/data", "../readonly/./data")
                            .hardlink("Parlevo-0.0.5/parlevo-again", "Parlevo-0.0.5/parlevo")
                            .finish();
  // Umask 022 is set so the test can show it is not applied: libnew.so keeps 0666.
  const mode_t old_umask = ::umask(022);
  // Going one second back absorbs coarse timestamp resolution when checking that the root was
  // touched.
  const auto started = fs::file_time_type::clock::now() - std::chrono::seconds(1);
  auto installed = install_update(archive, installation);
  ::umask(old_umask);
  ASSERT_TRUE(installed) << installed.error().message;

  const std::map<std::string, std::string> expected{
      {".", "dir 0750"},
      {"parlevo", "file 0755 new executable"},
      {"parlevo-again", "file 0755 new executable"},
      {"setuid", "file 0755 s"},  // set-user-ID dropped
      {"lib", "dir 0755"},        // not in the archive: created with the default
      {"lib/libnew.so", std::string("file 0666 new\0library", 21)},  // no umask applied
      {"lib/data", "link -> ../readonly/./data"},
      {"readonly", "dir 0555"},
      {"readonly/data", "file 0444 data"},
      {"current", "link -> parlevo"},
  };
  EXPECT_EQ(snapshot_tree(installation), expected);
  // parlevo and parlevo-again are one file with two names, not two copies.
  EXPECT_EQ(fs::hard_link_count(installation / "parlevo"), 2u);
  EXPECT_GE(fs::last_write_time(installation), started);  // touched
  EXPECT_EQ(testing::list_names(dir.path()), std::set<std::string>{"parlevo"});  // old copy gone
}

// Entries start with ./ and app has no folder entry. The ./ root entry is not the top-level
// folder, app is, and the installation root gets the default 0755. A trailing slash on the
// installation path is also accepted.
TEST_F(UpdateInstall, WithoutAnEntryForTheTopLevelFolderAndWithARootEntry) {
  std::string archive = TarGzBuilder().folder("./", 0700).file("./app/parlevo", "new", 0700).finish();
  auto installed = install_update(archive, installation.string() + "/");
  ASSERT_TRUE(installed) << installed.error().message;
  EXPECT_EQ(snapshot_tree(installation),
            (std::map<std::string, std::string>{{".", "dir 0755"}, {"parlevo", "file 0700 new"}}));
}

// Every refusal message names the entry path and the reason for refusing it.
TEST_F(UpdateInstall, RefusesUnsafeArchivesBeforeTouchingAnything) {
  // Each archive starts with good entries so that only checking the whole
  // archive first keeps the installation untouched.
  auto good = [] { return TarGzBuilder().folder("app").file("app/parlevo", "new", 0755).folder("app/sub"); };
  struct Case {
    std::string archive;
    std::string error;
  };
  // The link cases cover targets that climb out lexically, absolute targets, links that leave
  // through an earlier link such as here, a loop between a and b, and a file written under a link.
  // Hard link targets are archive paths that must lie under the top-level folder. Truncation to 60
  // bytes and plain text both count as damaged, and an archive with no entries counts as empty.
  const std::vector<Case> cases{
      {good().file("../x", "x").finish(), "update archive entry refused: ../x (\"..\" component)"},
      {good().file("app/sub/../../x", "x").finish(),
       "update archive entry refused: app/sub/../../x (\"..\" component)"},
      {good().file("/abs", "x").finish(), "update archive entry refused: /abs (absolute path)"},
      {good().symlink("app/etc", "../../etc").finish(),
       "update archive entry refused: app/etc (link leaves the installation)"},
      {good().symlink("app/sh", "/bin/sh").finish(), "update archive entry refused: app/sh (link leaves the installation)"},
      {good().symlink("app/sub/up", "../..").finish(),
       "update archive entry refused: app/sub/up (link leaves the installation)"},
      // Lexically inside, but "here" is the installation itself, so here/.. is its parent.
      {good().symlink("app/here", ".").symlink("app/parent", "here/..").finish(),
       "update archive entry refused: app/parent (link leaves the installation)"},
      {good().symlink("app/sub/a", "b").symlink("app/sub/b", "a").finish(),
       "update archive entry refused: app/sub/a (link leaves the installation)"},
      {good().symlink("app/l", "sub").file("app/l/x", "x").finish(),
       "update archive entry refused: app/l/x (link leaves the installation)"},
      {good().hardlink("app/passwd", "../etc/passwd").finish(),
       "update archive entry refused: app/passwd (link leaves the installation)"},
      {good().hardlink("app/passwd", "/etc/passwd").finish(),
       "update archive entry refused: app/passwd (link leaves the installation)"},
      {good().hardlink("app/other", "other/file").finish(),
       "update archive entry refused: app/other (link leaves the installation)"},
      {good().fifo("app/fifo").finish(), "update archive entry refused: app/fifo (device or FIFO)"},
      {good().char_device("app/null").finish(), "update archive entry refused: app/null (device or FIFO)"},
      {good().file("other/x", "x").finish(), "update archive entry refused: other/x (outside the top-level folder)"},
      {TarGzBuilder().file("README", "x").finish(),
       "update archive entry refused: README (outside the top-level folder)"},
      {good().file("app/parlevo", "again").finish(), "update archive entry refused: app/parlevo (duplicate entry)"},
      {good().finish().substr(0, 60), "update archive is damaged"},
      {"not an archive at all, just text", "update archive is damaged"},
      {TarGzBuilder().finish(), "update archive is empty"},
  };
  // The same installation is reused across cases, so each refusal must leave it exactly as SetUp
  // built it.
  for (const Case& test : cases) {
    auto installed = install_update(test.archive, installation);
    ASSERT_FALSE(installed) << test.error;
    EXPECT_EQ(installed.error().message, test.error);
    expect_untouched();
  }
}

// Both halves fail after earlier entries were written, so the old installation must come back
// exactly.
TEST_F(UpdateInstall, AFailureMidWayRestoresTheOldInstallation) {
  // A hard link to a file the archive never wrote: the checks pass, the
  // writing fails after other entries are already in place.
  std::string dangling = TarGzBuilder()
                             .folder("app")
                             .file("app/parlevo", "new", 0755)
                             .file("app/share/notes.txt", "new notes")
                             .hardlink("app/z", "app/missing")
                             .finish();
  auto installed = install_update(dangling, installation);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().message, "failed to extract update entry app/z: No such file or directory");
  expect_untouched();

  // A file larger than the process may write (works as root too).
  std::string oversized = TarGzBuilder()
                              .folder("app")
                              .file("app/parlevo", "new", 0755)
                              .file("app/big", std::string(256 * 1024, 'b'))
                              .file("app/after", "after")
                              .finish();
  // RLIMIT_FSIZE makes writes past 64 KiB fail with EFBIG. SIGXFSZ is ignored so that the process
  // is not killed and the write returns an error instead.
  rlimit old_limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  rlimit limit = old_limit;
  limit.rlim_cur = 64 * 1024;
  auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  // The limit and the handler are restored right after the call, before any assertion can leave
  // the test.
  installed = install_update(oversized, installation);
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  ::signal(SIGXFSZ, old_handler);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().message, "failed to extract update entry app/big: File too large");
  expect_untouched();
}

// A missing path and a path naming a file are both rejected with the same message, and nothing is
// written.
TEST_F(UpdateInstall, AMissingInstallationIsAFailure) {
  std::string archive = TarGzBuilder().file("app/parlevo", "new").finish();
  auto installed = install_update(archive, dir / "elsewhere");
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().message, "failed to find the installation");
  installed = install_update(archive, installation / "parlevo");  // a file
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().message, "failed to find the installation");
  expect_untouched();
}

// The test binary is expected in the returned folder, which shows the function resolves the folder
// of the running executable.
TEST(RunningInstallationDir, IsTheFolderOfTheTestExecutable) {
  auto folder = running_installation_dir();
  ASSERT_TRUE(folder) << folder.error().message;
  EXPECT_TRUE(fs::exists(*folder / "parlevo_integration_tests"));
}

}  // namespace
}  // namespace lab_plv_desktop
