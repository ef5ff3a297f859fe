// Packaging of a collection run's work folder: the folder is zipped next to itself and removed,
// and (for a running runtime) the zip is cut into chunks of the chosen size. Reports through the
// logger, and returns the failure that left the run without an archive. Runs on one thread.
#pragma once

#include <string>

#include "base/status.h"

namespace gleaner::collection {

struct PackagingRequest {
  std::string work_dir;   // the work folder's path
  std::string work_name;  // its name ("dump_..."), also the archive's base name
  bool compress = true;   // false: the folder stays as it is
  std::string split;      // chunk size text ("500MB"); empty: no splitting
};

// Running variant (download with a pid, interactive): zip, then split unless the split text is
// empty, refused or zero, or the zip is smaller than one chunk. A failed zip keeps the folder and
// is returned (after it was logged); a failed split keeps the whole zip and is only logged.
Status PackageRunning(const PackagingRequest& request);

// Not-running variant (download without a pid): zip only, never split. Returns the zip's failure
// as PackageRunning does.
Status PackageNotRunning(const PackagingRequest& request);

}  // namespace gleaner::collection
