/*
 * Implements per-test temporary folders, scoped environment overrides and whole-file read and
 * write helpers. TempDir creates its folder with mkdtemp and, on destruction, restores owner
 * access and deletes it recursively, ignoring every error so a destructor never throws. ScopedEnv
 * remembers the old value before overriding it, then restores it or unsets the variable when it
 * leaves scope.
 */
#include "temp_dir.hpp"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace lab_plv_desktop::testing {
namespace fs = std::filesystem;

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  // An unset or empty TMPDIR falls back to /tmp. mkdtemp replaces the six X characters in place,
  // so the same string becomes the created path.
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/parlevo-test-XXXXXX";
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code error;
  // Tests make folders read-only on purpose; give write access back first.
  for (auto it = fs::recursive_directory_iterator(path_, error); !error && it != fs::end(it);
       it.increment(error)) {
    // Symlinked folders are skipped so permissions are never changed outside the tree. Owner rwx
    // is added so remove_all can enter and delete each folder.
    if (it->is_directory(error) && !it->is_symlink(error)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, error);
    }
  }
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, error);
  fs::remove_all(path_, error);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  if (const char* old = std::getenv(name_.c_str())) previous_ = old;
  if (value) {
    setenv(name_.c_str(), value->c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  if (previous_) {
    setenv(name_.c_str(), previous_->c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // No error is reported: a missing or unreadable file yields an empty string.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace lab_plv_desktop::testing
