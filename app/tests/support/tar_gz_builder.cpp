/*
 * Collects entries in a vector, then in finish replays them into a libarchive writer that gzips a
 * restricted pax stream straight into a std::string through a write callback. The public adders
 * differ only in the file type, permissions and link fields they fill, all through add. finish is
 * const and builds a fresh writer on each call, so it can be called more than once. Every entry
 * gets the same fixed mtime, so entry timestamps never depend on the clock.
 */
#include "tar_gz_builder.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <memory>
#include <stdexcept>

namespace lab_plv_desktop::testing {

namespace {

// Deleters let unique_ptr free the writer and each header on every path, including when check
// throws partway through an archive.
struct ArchiveWriteFree {
  void operator()(archive* handle) const { archive_write_free(handle); }
};
struct ArchiveEntryFree {
  void operator()(archive_entry* entry) const { archive_entry_free(entry); }
};

// libarchive's write callback appends each block to the string passed as client data and reports
// the full size as written, so the writer never sees a short write.
la_ssize_t append_to_string(archive*, void* user, const void* data, size_t size) {
  static_cast<std::string*>(user)->append(static_cast<const char*>(data), size);
  return static_cast<la_ssize_t>(size);
}

// Any status other than ARCHIVE_OK throws, warnings included. The message uses libarchive's last
// error for this writer when there is one.
void check(archive* writer, int status) {
  if (status != ARCHIVE_OK) {
    const char* message = archive_error_string(writer);
    throw std::runtime_error(std::string("libarchive: ") + (message ? message : "failure"));
  }
}

}  // namespace

TarGzBuilder& TarGzBuilder::add(Entry entry) {
  entries_.push_back(std::move(entry));
  return *this;
}

TarGzBuilder& TarGzBuilder::folder(std::string path, mode_t mode) {
  return add({std::move(path), AE_IFDIR, mode, {}, {}, {}});
}

TarGzBuilder& TarGzBuilder::file(std::string path, std::string content, mode_t mode) {
  return add({std::move(path), AE_IFREG, mode, std::move(content), {}, {}});
}

TarGzBuilder& TarGzBuilder::symlink(std::string path, std::string target) {
  return add({std::move(path), AE_IFLNK, 0777, {}, std::move(target), {}});
}

// A hard link is a regular-file header carrying a link target; its content stays empty, so its
// size is zero.
TarGzBuilder& TarGzBuilder::hardlink(std::string path, std::string target) {
  return add({std::move(path), AE_IFREG, 0644, {}, {}, std::move(target)});
}

TarGzBuilder& TarGzBuilder::fifo(std::string path) { return add({std::move(path), AE_IFIFO, 0644, {}, {}, {}}); }

TarGzBuilder& TarGzBuilder::char_device(std::string path) {
  return add({std::move(path), AE_IFCHR, 0644, {}, {}, {}});
}

std::string TarGzBuilder::finish() const {
  std::string bytes;
  std::unique_ptr<archive, ArchiveWriteFree> writer(archive_write_new());
  check(writer.get(), archive_write_add_filter_gzip(writer.get()));
  check(writer.get(), archive_write_set_format_pax_restricted(writer.get()));
  // bytes is declared before writer, so the string outlives archive_write_free and stays valid as
  // client data until close flushes the last gzip block.
  check(writer.get(), archive_write_open(writer.get(), &bytes, nullptr, append_to_string, nullptr));
  for (const Entry& entry : entries_) {
    std::unique_ptr<archive_entry, ArchiveEntryFree> header(archive_entry_new());
    archive_entry_set_pathname(header.get(), entry.path.c_str());
    archive_entry_set_filetype(header.get(), entry.type);
    archive_entry_set_perm(header.get(), entry.mode);
    archive_entry_set_mtime(header.get(), 1700000000, 0);
    if (!entry.symlink.empty()) archive_entry_set_symlink(header.get(), entry.symlink.c_str());
    if (!entry.hardlink.empty()) archive_entry_set_hardlink(header.get(), entry.hardlink.c_str());
    // Only a character device gets a device number, and it is a fixed one; every other type has
    // none.
    if (entry.type == AE_IFCHR) archive_entry_set_rdev(header.get(), makedev(1, 3));
    // The size comes from content alone, so folders, links, FIFOs and devices are written with
    // size zero.
    archive_entry_set_size(header.get(), static_cast<la_int64_t>(entry.content.size()));
    check(writer.get(), archive_write_header(writer.get(), header.get()));
    // A short data write is turned into a failure by passing ARCHIVE_FATAL to check, which throws
    // with the writer's error text.
    if (!entry.content.empty() &&
        archive_write_data(writer.get(), entry.content.data(), entry.content.size()) !=
            static_cast<la_ssize_t>(entry.content.size())) {
      check(writer.get(), ARCHIVE_FATAL);
    }
  }
  check(writer.get(), archive_write_close(writer.get()));
  return bytes;
}

}  // namespace lab_plv_desktop::testing
