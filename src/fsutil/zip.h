// Packing a folder into a zip archive (Deflate entries) next to it, streaming each file from disk.
// Thread-safe (no shared state); two calls must not write the same archive.
#pragma once

#include <cstdint>
#include <string>

#include "base/status.h"

namespace gleaner::fsutil {

struct ZipResult {
  std::string path;   // the archive path, also on failure
  int64_t files = 0;  // files added
  Status status;
};

// The archive path for `base_name` in `target_folder`: joined with "/" and cleaned, so a target
// folder "." gives the bare "<base_name>.zip".
std::string ZipPath(const std::string& target_folder, const std::string& base_name);

// Packs every file below `folder` into ZipPath(target_folder, base_name): one Deflate entry per
// regular file (links are left out, never followed; folders get no entries), in a depth-first walk
// with each folder's names in sorted order, named by their path relative to the parent of
// `folder` (so every name begins with the folder's own name). A name that is plain UTF-8 is stored
// as UTF-8; any other name (bytes that are not UTF-8, control characters) is stored with its own
// bytes and without the UTF-8 flag. A file or sub-folder that cannot be added is logged at error
// level ("Zip leaves out <name>: <cause>", shown safely) and left out. The archive is readable by
// the tool's account alone (0600). On success removes `folder` (a failure to remove is ignored).
// On failure (the folder itself unreadable, the archive not writable, a full disk) leaves `folder`
// in place, leaves no archive, and returns an error that names the archive and the cause.
ZipResult Zip(const std::string& folder, const std::string& target_folder, const std::string& base_name);

}  // namespace gleaner::fsutil
