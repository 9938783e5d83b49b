#include "update_install.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "child_process.hpp"

namespace lab_plv_desktop {
namespace fs = std::filesystem;

namespace {

// Link expansions allowed while following one target, as the kernel's own
// limit on nested links: more means a loop.
constexpr int max_link_expansions = 40;
constexpr mode_t default_folder_mode = 0755;

struct ArchiveReadFree {
  void operator()(archive* handle) const { archive_read_free(handle); }
};
using ArchiveReader = std::unique_ptr<archive, ArchiveReadFree>;

struct ArchiveWriteFree {
  void operator()(archive* handle) const { archive_write_free(handle); }
};
using ArchiveWriter = std::unique_ptr<archive, ArchiveWriteFree>;

using Components = std::vector<std::string>;

ArchiveReader open_archive(std::string_view bytes) {
  ArchiveReader reader(archive_read_new());
  if (!reader || archive_read_support_filter_gzip(reader.get()) != ARCHIVE_OK ||
      archive_read_support_format_tar(reader.get()) != ARCHIVE_OK ||
      archive_read_open_memory(reader.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) {
    return nullptr;
  }
  return reader;
}

std::string join(const Components& components, std::size_t count) {
  std::string path;
  for (std::size_t i = 0; i < count && i < components.size(); ++i) {
    if (i > 0) path += '/';
    path += components[i];
  }
  return path;
}

std::string join(const Components& components) { return join(components, components.size()); }

// Path components of a link target, "." and empty ones dropped, ".." kept.
std::deque<std::string> target_components(std::string_view target) {
  std::deque<std::string> components;
  std::size_t start = 0;
  while (start <= target.size()) {
    std::size_t end = std::min(target.find('/', start), target.size());
    std::string_view part = target.substr(start, end - start);
    if (!part.empty() && part != ".") components.emplace_back(part);
    start = end + 1;
  }
  return components;
}

// An entry's path in the archive, split into components. `refusal` is set
// for an absolute path or one with a ".." component.
struct EntryPath {
  Components components;
  std::string_view refusal;
};

EntryPath split_entry_path(std::string_view path) {
  if (path.starts_with('/')) return {{}, "absolute path"};
  EntryPath split;
  for (std::string& part : target_components(path)) {
    if (part == "..") return {{}, "\"..\" component"};
    split.components.push_back(std::move(part));
  }
  return split;
}

// The archive's symbolic links, by their path below the top-level folder.
using LinkTable = std::map<std::string, std::string, std::less<>>;

// Whether following `target` from the folder `base` (both below the
// installation) stays inside the installation, resolving the archive's own
// links on the way as the kernel would. `base` must not pass through a link.
bool stays_inside(Components base, std::string_view target, const LinkTable& links) {
  if (target.empty() || target.starts_with('/')) return false;
  std::deque<std::string> pending = target_components(target);
  int expansions = 0;
  while (!pending.empty()) {
    std::string part = std::move(pending.front());
    pending.pop_front();
    if (part == "..") {
      if (base.empty()) return false;
      base.pop_back();
      continue;
    }
    base.push_back(std::move(part));
    auto link = links.find(join(base));
    if (link == links.end()) continue;
    if (++expansions > max_link_expansions || link->second.starts_with('/')) return false;
    base.pop_back();
    auto expanded = target_components(link->second);
    pending.insert(pending.begin(), expanded.begin(), expanded.end());
  }
  return true;
}

struct CheckedEntry {
  std::string path;       // as in the archive, for messages
  Components components;  // below the top-level folder
  bool is_symlink = false;
  std::string symlink_target;
  std::optional<Components> hardlink_target;
};

// What the first pass learned: the permissions of the top-level folder.
struct CheckedArchive {
  mode_t top_level_mode = default_folder_mode;
};

UpdateError refuse(std::string_view path, std::string_view reason) {
  return UpdateError{"update archive entry refused: " + std::string(path) + " (" + std::string(reason) + ")"};
}

class ArchiveChecker {
 public:
  // Places one entry under the top-level folder, or refuses it. nullopt with
  // no error for a "./" root entry, which is skipped.
  UpdateResult<std::optional<Components>> place(std::string_view path) {
    EntryPath split = split_entry_path(path);
    if (!split.refusal.empty()) return refuse(path, split.refusal);
    if (split.components.empty()) return std::optional<Components>();
    if (top_level_.empty()) top_level_ = split.components.front();
    if (split.components.front() != top_level_) return refuse(path, "outside the top-level folder");
    split.components.erase(split.components.begin());
    return std::optional<Components>(std::move(split.components));
  }

  UpdateResult<CheckedArchive> check(std::string_view bytes) {
    ArchiveReader reader = open_archive(bytes);
    if (!reader) return UpdateError{"update archive is damaged"};
    CheckedArchive checked;
    std::vector<CheckedEntry> entries;
    std::set<std::string, std::less<>> seen;
    LinkTable links;
    bool any_entry = false;
    archive_entry* entry = nullptr;
    int status = ARCHIVE_OK;
    while ((status = archive_read_next_header(reader.get(), &entry)) == ARCHIVE_OK) {
      any_entry = true;
      const char* raw_path = archive_entry_pathname(entry);
      std::string path = raw_path ? raw_path : "";
      auto placed = place(path);
      if (!placed) return placed.error();
      mode_t type = archive_entry_filetype(entry);
      const char* hardlink = archive_entry_hardlink(entry);
      if (!*placed) {
        if (type != AE_IFDIR || hardlink) return refuse(path, "outside the top-level folder");
      } else if ((*placed)->empty()) {
        if (type != AE_IFDIR || hardlink) return refuse(path, "outside the top-level folder");
        checked.top_level_mode = archive_entry_perm(entry);
      } else {
        CheckedEntry checked_entry;
        checked_entry.path = path;
        checked_entry.components = std::move(**placed);
        if (hardlink) {
          auto target = place(hardlink);
          if (!target) return refuse(path, "link leaves the installation");
          if (!*target || (*target)->empty()) return refuse(path, "link leaves the installation");
          checked_entry.hardlink_target = std::move(**target);
        } else if (type == AE_IFLNK) {
          const char* target = archive_entry_symlink(entry);
          checked_entry.is_symlink = true;
          checked_entry.symlink_target = target ? target : "";
          links[join(checked_entry.components)] = checked_entry.symlink_target;
        } else if (type == AE_IFCHR || type == AE_IFBLK || type == AE_IFIFO) {
          return refuse(path, "device or FIFO");
        } else if (type != AE_IFREG && type != AE_IFDIR) {
          return refuse(path, "unsupported entry type");
        }
        if (!seen.insert(join(checked_entry.components)).second) return refuse(path, "duplicate entry");
        entries.push_back(std::move(checked_entry));
      }
      // Reading every body through checks the compressed stream to its end.
      if (archive_read_data_skip(reader.get()) != ARCHIVE_OK) return UpdateError{"update archive is damaged"};
    }
    if (status != ARCHIVE_EOF) return UpdateError{"update archive is damaged"};
    if (!any_entry) return UpdateError{"update archive is empty"};

    for (const CheckedEntry& checked_entry : entries) {
      if (passes_through_link(checked_entry.components, links) ||
          (checked_entry.hardlink_target && passes_through_link(*checked_entry.hardlink_target, links))) {
        return refuse(checked_entry.path, "link leaves the installation");
      }
      if (checked_entry.is_symlink) {
        Components folder(checked_entry.components.begin(), checked_entry.components.end() - 1);
        if (!stays_inside(std::move(folder), checked_entry.symlink_target, links)) {
          return refuse(checked_entry.path, "link leaves the installation");
        }
      }
    }
    return checked;
  }

 private:
  // Whether a folder on the way to `components` is one of the archive's
  // links: writing through it would land wherever the link points.
  static bool passes_through_link(const Components& components, const LinkTable& links) {
    for (std::size_t count = 1; count < components.size(); ++count) {
      if (links.contains(join(components, count))) return true;
    }
    return false;
  }

  std::string top_level_;
};

std::string cause(int error) { return std::strerror(error); }

// Removes a tree that may hold folders without write or search permission.
void remove_tree(const fs::path& path) {
  std::error_code error;
  fs::permissions(path, fs::perms::owner_all, fs::perm_options::add | fs::perm_options::nofollow, error);
  for (auto it = fs::recursive_directory_iterator(path, error); !error && it != fs::end(it); it.increment(error)) {
    std::error_code ignored;
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
  }
  fs::remove_all(path, error);
}

// Writes the entries below the top-level folder into `target` (which exists).
UpdateResult<void> extract(std::string_view bytes, const fs::path& target) {
  ArchiveReader reader = open_archive(bytes);
  ArchiveWriter writer(archive_write_disk_new());
  if (!reader || !writer) return UpdateError{"update archive is damaged"};
  // The paths given to the writer are absolute (the installation's own path
  // may contain anything); the checks above already refused every entry that
  // could leave it. ".." is refused once more by the writer itself.
  archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  ArchiveChecker placer;
  archive_entry* entry = nullptr;
  int read_status = ARCHIVE_OK;
  while ((read_status = archive_read_next_header(reader.get(), &entry)) == ARCHIVE_OK) {
    const char* raw_path = archive_entry_pathname(entry);
    std::string path = raw_path ? raw_path : "";
    auto placed = placer.place(path);
    if (!placed || !*placed || (*placed)->empty()) continue;  // the root and top-level folder
    auto failed = [&](archive* side) {
      int error = archive_errno(side);
      return UpdateError{"failed to extract update entry " + path + (error > 0 ? ": " + cause(error) : "")};
    };
    archive_entry_set_pathname(entry, (target / join(**placed)).c_str());
    if (const char* hardlink = archive_entry_hardlink(entry)) {
      auto link_target = placer.place(hardlink);
      archive_entry_set_hardlink(entry, (target / join(**link_target)).c_str());
    }
    archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);
    if (archive_write_header(writer.get(), entry) != ARCHIVE_OK) return failed(writer.get());
    if (archive_entry_size(entry) > 0) {
      const void* block = nullptr;
      std::size_t size = 0;
      la_int64_t offset = 0;
      int status = ARCHIVE_OK;
      while ((status = archive_read_data_block(reader.get(), &block, &size, &offset)) == ARCHIVE_OK) {
        if (archive_write_data_block(writer.get(), block, size, offset) != ARCHIVE_OK) return failed(writer.get());
      }
      if (status != ARCHIVE_EOF) return failed(reader.get());
    }
    if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK) return failed(writer.get());
  }
  if (read_status != ARCHIVE_EOF) return UpdateError{"update archive is damaged"};
  // Folder permissions are applied here, after everything inside was written.
  if (archive_write_close(writer.get()) != ARCHIVE_OK) {
    int error = archive_errno(writer.get());
    return UpdateError{"failed to extract update" + (error > 0 ? ": " + cause(error) : std::string())};
  }
  return {};
}

}  // namespace

UpdateResult<fs::path> running_installation_dir() {
  auto folder = executable_dir();
  if (!folder) return UpdateError{"failed to find the installation"};
  return *folder;
}

UpdateResult<void> install_update(std::string_view archive, const fs::path& installation_dir) {
  fs::path installation = fs::absolute(installation_dir).lexically_normal();
  if (!installation.has_filename()) installation = installation.parent_path();
  struct stat status {};
  if (::stat(installation.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || !installation.has_filename()) {
    return UpdateError{"failed to find the installation"};
  }

  auto checked = ArchiveChecker().check(archive);
  if (!checked) return checked.error();

  std::string aside_template =
      (installation.parent_path() / ("." + installation.filename().string() + ".previous-XXXXXX")).string();
  if (!::mkdtemp(aside_template.data())) {
    return UpdateError{"failed to move the installation aside: " + cause(errno)};
  }
  const fs::path aside_folder = aside_template;
  const fs::path previous = aside_folder / installation.filename();
  if (::rename(installation.c_str(), previous.c_str()) != 0) {
    int error = errno;
    ::rmdir(aside_folder.c_str());
    return UpdateError{"failed to move the installation aside: " + cause(error)};
  }

  // Owner-only until complete; the recorded permissions come last.
  const bool created = ::mkdir(installation.c_str(), 0700) == 0;
  UpdateResult<void> extracted = created ? extract(archive, installation)
                                         : UpdateResult<void>(UpdateError{"failed to extract update: " + cause(errno)});
  if (extracted && ::chmod(installation.c_str(), checked->top_level_mode & 0777) != 0) {
    extracted = UpdateError{"failed to extract update: " + cause(errno)};
  }
  if (!extracted) {
    if (created) remove_tree(installation);
    if (::rename(previous.c_str(), installation.c_str()) != 0) {
      return UpdateError{extracted.error().message + "; the previous installation is kept at " + previous.string()};
    }
    ::rmdir(aside_folder.c_str());
    return extracted;
  }

  ::utimensat(AT_FDCWD, installation.c_str(), nullptr, 0);
  remove_tree(aside_folder);
  return {};
}

}  // namespace lab_plv_desktop
