// The work folder of a collection run: its name, its creation below the base working folder, and
// the collection into it followed by packaging. Shared by the download and interactive commands.
// Runs on the main thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "base/status.h"
#include "collection/bundle_files.h"
#include "collection/download_options.h"
#include "collectors/collector.h"
#include "discovery/vorn_process.h"

namespace gleaner::collection {

// "dump_" + the local compact time stamp of now + "_pid" + pid ("_pid0": runtime not running).
std::string WorkFolderName(int32_t pid);

// Creates a new folder for `name` below the base working folder `base`, readable by the tool's
// account alone (0700), and returns its path (joined and cleaned, so the base "." gives the bare
// name). A folder that exists is never used: when the name is taken (by anything at all, or by
// the zip "<name>.zip" or its first chunk that an earlier run left beside its removed folder), the
// next free of "<name>_2", "<name>_3", ... is made instead, so that two runs started in the same
// second never share a folder nor overwrite each other's zip. Errors: kNotFound "Base working
// folder <base> doesn't exist" (the base as written) when the base definitely does not exist;
// "Can't create working folder <path> in the local directory: <cause>" when no folder can be made.
Result<std::string> PrepareWorkFolder(const std::string& base, const std::string& name);

struct CollectRequest {
  std::string base;  // base working folder, as the user wrote it
  bool compress = true;
  std::string split;                      // chunk size text; empty: no splitting
  bool running_variant = true;            // packaging splits the zip (download with a pid, interactive)
  std::string profiling_mode;             // the tool's self-profiling around each collector (--prof)
  std::vector<std::string> command_line;  // the tool's, recorded (masked) in the manifest
};

// The outcome of a collection that had its work folder.
struct Collected {
  // The packaging's failure: a zip that could not be written (logged; the folder stays).
  Status packaged;
  // The signal that stopped the collection (SIGINT for Ctrl-C, SIGTERM, SIGHUP); 0: none. What
  // was collected is packaged all the same.
  int signal = 0;
  Manifest manifest;                      // as the run wrote it
  Bundle bundle;                          // what packaging left (FindBundle)
  std::chrono::milliseconds duration{0};  // from the work folder's making to the end of packaging
};

// Makes the work folder for `vp`, runs the collection of `list` with `options` and packages the
// folder. Errors, before anything is collected: PrepareWorkFolder's.
// While the collectors run, SIGINT (Ctrl-C), SIGTERM and SIGHUP stop the run (the running child
// process and its process group are killed, a partial heap dump removed, no other collector
// starts) and what was collected is packaged after a warning record ("The run was interrupted:
// ..." for Ctrl-C, "The run was stopped by SIGTERM: ..." for the others); the outcome names the
// signal. The signals keep their watch until packaging ends, so that a second one does not leave
// half a zip. The run ends with its closing line (ClosingLine) at info level.
[[nodiscard]] Result<Collected> CollectIntoWorkFolder(const platform::Env& env,
                                                      const collectors::Options& options,
                                                      const discovery::VornProcess& vp,
                                                      const std::vector<DownloadOption>& list,
                                                      const CollectRequest& request);

}  // namespace gleaner::collection
