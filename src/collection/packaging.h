// Packaging of a collection run's work folder: the folder is zipped next to itself and removed,
// and (for a running runtime) the zip is cut into chunks of the chosen size. Reports only through
// the logger. Runs on one thread.
#pragma once

#include <string>

namespace gleaner::collection {

struct PackagingRequest {
  std::string work_dir;   // the work folder's path
  std::string work_name;  // its name ("dump_..."), also the archive's base name
  bool compress = true;   // false: the folder stays as it is
  std::string split;      // chunk size text ("500MB"); empty: no splitting
};

// Running variant (download with a pid, interactive): zip, then split unless the split text is
// empty, refused or zero, or the zip is smaller than one chunk. A failed zip keeps the folder.
void PackageRunning(const PackagingRequest& request);

// Not-running variant (download without a pid): zip only, never split.
void PackageNotRunning(const PackagingRequest& request);

}  // namespace gleaner::collection
