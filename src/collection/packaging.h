// Packaging of a collection run's work folder: the folder is zipped next to itself and removed,
// and (for a running runtime) the zip is cut into chunks of the chosen size. Before zipping, the
// free space of the file system that takes the zip is checked against what the zip may need, so
// that packaging never fills the disk: a zip that may not fit is not started. Reports through the
// logger, and returns the failure that left the run without an archive. Runs on one thread.
#pragma once

#include <cstdint>
#include <string>

#include "base/status.h"
#include "platform/system.h"

namespace gleaner::collection {

struct PackagingRequest {
  std::string work_dir;   // the work folder's path
  std::string work_name;  // its name ("dump_..."), also the archive's base name
  bool compress = true;   // false: the folder stays as it is
  std::string split;      // chunk size text ("500MB"); empty: no splitting
};

// The most bytes a zip of `files` regular files holding `bytes` may take: the data (Deflate can
// grow data that does not compress by a little), each entry's records, and the archive's end.
uint64_t ZipRoomNeeded(uint64_t bytes, uint64_t files);

// Running variant (download with a pid, interactive): zip, then split unless the split text is
// empty, refused or zero, or the zip is smaller than one chunk. A zip that is refused for want of
// space ("Not enough free space to zip <folder>: <free> free on its file system, the zip may need
// <need> (<bytes> in <n> files); free some space, choose another working folder (-w) or keep the
// folder as it is (--compress=false)"; free space as `system` reports it to an unprivileged
// account), or that failed, keeps the folder and is returned (after it was logged); a failed
// split keeps the whole zip and is only logged.
Status PackageRunning(platform::System& system, const PackagingRequest& request);

// Not-running variant (download without a pid): zip only, never split. Returns the zip's failure
// as PackageRunning does.
Status PackageNotRunning(platform::System& system, const PackagingRequest& request);

}  // namespace gleaner::collection
