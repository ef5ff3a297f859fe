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
// file (links to files are followed, links to folders are skipped, folders get no entries), in a
// depth-first walk with each folder's names in sorted order, named by their path relative to the
// parent of `folder` (so every name begins with the folder's own name). On success removes `folder`
// (a failure to remove is ignored). On failure (a walk or read error, a full disk) leaves `folder`
// in place, writes no archive, and returns an error that names the archive and the cause.
ZipResult Zip(const std::string& folder, const std::string& target_folder, const std::string& base_name);

}  // namespace gleaner::fsutil
