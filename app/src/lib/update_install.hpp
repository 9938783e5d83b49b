// Replacing the running installation with the contents of a verified update
// archive, or leaving it as it was.
//
//   auto installation = running_installation_dir();
//   if (installation) auto installed = install_update(archive_bytes, *installation);
//
// The archive is a gzip-compressed tar archive whose single top-level folder
// holds the new contents of the installation (that folder's own name does
// not matter). install_update works in this order:
// 1. Reads the whole archive from memory and checks every entry before the
//    disk is touched. Refused, failing with "update archive entry refused: "
//    + the entry's path + " (" + reason + ")":
//      "absolute path"                  the path starts with "/"
//      "\"..\" component"               the path has a ".." component
//      "outside the top-level folder"   a second top-level name, or a file
//                                       or link as the top-level entry
//      "link leaves the installation"   a symbolic link whose target is
//                                       absolute or, followed through the
//                                       archive's own links, climbs above the
//                                       installation; a hard link whose
//                                       target does; an entry reached through
//                                       such links
//      "device or FIFO"                 character, block or FIFO entries
//      "unsupported entry type"         sockets and the like
//      "duplicate entry"                the same path twice
//    "." components and repeated "/" are ignored; a "./" root entry is
//    skipped. An archive that does not read to its end fails with "update
//    archive is damaged", one without entries with "update archive is empty".
// 2. Moves the installation folder aside: renamed into a fresh sibling folder
//    "." + name + ".previous-XXXXXX" (same file system, so nothing is copied).
//    Failure: "failed to move the installation aside: " + cause; nothing
//    changed.
// 3. Extracts the entries below the top-level folder into a new folder at
//    the installation's path: folders, files, symbolic and hard links, with
//    the permission bits the archive records (no umask applied; set-user-ID,
//    set-group-ID and sticky bits dropped), owned by the running user. The
//    installation folder gets the top-level folder's permissions (0755 when
//    the archive has no entry for it). If any entry fails ("failed to extract
//    update entry " + path + ": " + cause), everything extracted is removed
//    and the old folder is renamed back.
// 4. On success, sets the installation folder's access and modification
//    times to now (what "touch" does; a failure is ignored) and removes the
//    moved-aside copy.
// A crash during step 3 leaves the old installation in the ".previous-"
// folder beside it.
//
// Blocking; one call per installation at a time.
#pragma once

#include <filesystem>
#include <string_view>

#include "update_result.hpp"

namespace lab_plv_desktop {

// The folder that holds the running executable (from /proc/self/exe), or
// "failed to find the installation". Read it before install_update replaces
// that folder: afterwards the running executable's path names the removed
// copy.
UpdateResult<std::filesystem::path> running_installation_dir();

// Replaces `installation_dir` (an existing folder) with the archive's
// contents, as described above.
UpdateResult<void> install_update(std::string_view archive, const std::filesystem::path& installation_dir);

}  // namespace lab_plv_desktop
