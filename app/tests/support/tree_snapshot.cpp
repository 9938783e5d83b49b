/*
 * Flattens a folder tree into a sorted map from relative path to a one-line description, so two
 * snapshots compare with ==. Entries are examined with lstat, so links are described by their
 * target and never followed. Errors end the walk silently, leaving whatever was collected so far.
 */
#include "tree_snapshot.hpp"

#include <sys/stat.h>

#include <cstdio>
#include <system_error>

#include "temp_dir.hpp"

namespace lab_plv_desktop::testing {
namespace fs = std::filesystem;

namespace {

// Keeps the special and permission bits as four octal digits. For example, st_mode 040755 for a
// folder prints 0755.
std::string octal(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

std::string describe(const fs::path& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return "missing";
  // A link reports its target text, so a dangling link still appears as a link rather than as
  // missing.
  if (S_ISLNK(status.st_mode)) return "link -> " + fs::read_symlink(path).string();
  if (S_ISDIR(status.st_mode)) return "dir " + octal(status.st_mode);
  if (S_ISREG(status.st_mode)) return "file " + octal(status.st_mode) + " " + read_file(path);
  return "other " + octal(status.st_mode);
}

}  // namespace

std::map<std::string, std::string> snapshot_tree(const fs::path& root) {
  std::map<std::string, std::string> tree;
  std::error_code error;
  // symlink_status lets a root that is itself a dangling link still count as existing. The root is
  // keyed as ".".
  if (!fs::exists(fs::symlink_status(root, error))) return tree;
  tree["."] = describe(root);
  for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::end(it); it.increment(error)) {
    tree[it->path().lexically_relative(root).string()] = describe(it->path());
  }
  return tree;
}

std::set<std::string> list_names(const fs::path& folder) {
  std::set<std::string> names;
  std::error_code error;
  for (auto it = fs::directory_iterator(folder, error); !error && it != fs::end(it); it.increment(error)) {
    names.insert(it->path().filename().string());
  }
  return names;
}

}  // namespace lab_plv_desktop::testing
