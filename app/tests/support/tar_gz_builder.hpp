// Gzip-compressed tar archives built in memory, entry by entry, for tests of
// the update installation. Paths and link targets are stored exactly as
// given ("/abs", "../x" included), so archives that a careful tar tool would
// never write can be made too.
//
//   std::string archive = TarGzBuilder()
//       .folder("app", 0755)
//       .file("app/parlevo", "#!/bin/sh\n", 0755)
//       .symlink("app/current", "parlevo")
//       .finish();
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace lab_plv_desktop::testing {

class TarGzBuilder {
 public:
  TarGzBuilder& folder(std::string path, mode_t mode = 0755);
  TarGzBuilder& file(std::string path, std::string content, mode_t mode = 0644);
  TarGzBuilder& symlink(std::string path, std::string target);
  TarGzBuilder& hardlink(std::string path, std::string target);
  TarGzBuilder& fifo(std::string path);
  TarGzBuilder& char_device(std::string path);

  // The archive (pax format, gzip). Throws std::runtime_error on a libarchive failure.
  std::string finish() const;

 private:
  struct Entry {
    std::string path;
    mode_t type = 0;
    mode_t mode = 0;
    std::string content;
    std::string symlink;
    std::string hardlink;
  };
  TarGzBuilder& add(Entry entry);

  std::vector<Entry> entries_;
};

}  // namespace lab_plv_desktop::testing
