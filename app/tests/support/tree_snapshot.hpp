// A comparable picture of a folder tree: every entry's type, permission bits
// and contents (file bytes, link target), for "nothing changed" and "exactly
// these files" assertions.
#pragma once

#include <filesystem>
#include <map>
#include <set>
#include <string>

namespace lab_plv_desktop::testing {

// Path below `root` -> "dir 0755", "file 0644 <bytes>" or "link -> <target>".
// Links are not followed. Empty for a missing root.
std::map<std::string, std::string> snapshot_tree(const std::filesystem::path& root);

// The names directly in `folder`.
std::set<std::string> list_names(const std::filesystem::path& folder);

}  // namespace lab_plv_desktop::testing
