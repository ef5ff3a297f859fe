// The work folder of a collection run: its name, its creation below the base working folder, and
// the collection into it followed by packaging. Shared by the download and interactive commands.
// Runs on the main thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/status.h"
#include "collection/download_options.h"
#include "collectors/collector.h"
#include "discovery/vorn_process.h"

namespace gleaner::collection {

// "dump_" + the local compact time stamp of now + "_pid" + pid ("_pid0": runtime not running).
std::string WorkFolderName(int32_t pid);

// Creates `name` below the base working folder `base`, readable by the tool's account alone
// (0700, see platform::MakePrivateFolder), and returns its path (joined and cleaned, so the base
// "." gives the bare name). Errors: kNotFound "Base working folder <base> doesn't exist" (the base
// as written) when the base definitely does not exist; "Can't create working folder <path> in the
// local directory: <cause>" when the folder cannot be made or is another account's.
Result<std::string> PrepareWorkFolder(const std::string& base, const std::string& name);

struct CollectRequest {
  std::string base;  // base working folder, as the user wrote it
  bool compress = true;
  std::string split;            // chunk size text; empty: no splitting
  bool running_variant = true;  // packaging splits the zip (download with a pid, interactive)
  bool fatal_create = false;    // a work folder that cannot be made ends the process (interactive)
  std::string profiling_mode;   // the tool's self-profiling around each collector (--prof)
};

// Makes the work folder for `vp`, sets options.VornProcess and options.WorkingDir, runs the
// collection of `list` and packages the folder. A missing base folder is logged as an error and
// nothing is collected; a folder that cannot be made likewise, or fatally with fatal_create.
// Returns the packaging's failure: a zip that could not be written (the folder stays).
Status CollectIntoWorkFolder(const platform::Env& env, collectors::Options& options,
                             const discovery::VornProcess& vp, const std::vector<DownloadOption>& list,
                             const CollectRequest& request);

}  // namespace gleaner::collection
