#include "collection/work_folder.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <stop_token>

#include "base/logger.h"
#include "base/timestamp.h"
#include "collection/collection_run.h"
#include "collection/packaging.h"
#include "fsutil/paths.h"
#include "platform/files.h"
#include "platform/interrupt.h"

namespace gleaner::collection {

std::string WorkFolderName(int32_t pid) {
  return "dump_" + CompactTimestamp(std::chrono::system_clock::now()) + "_pid" + std::to_string(pid);
}

Result<std::string> PrepareWorkFolder(const std::string& base, const std::string& name) {
  std::error_code ec;
  // Only a definite "does not exist" stops here; other failures show when the folder is made.
  if (std::filesystem::status(base, ec).type() == std::filesystem::file_type::not_found) {
    return Status::Make(Status::Kind::kNotFound, fmt::format("Base working folder {} doesn't exist", base));
  }
  std::string path = fsutil::JoinPath({base, name});
  // The folder gathers secrets: it is made private, and never one that another account prepared.
  if (Status made = platform::MakePrivateFolder(path); !made.ok()) {
    return made.Wrap(fmt::format("Can't create working folder {} in the local directory", path));
  }
  return path;
}

Result<Collected> CollectIntoWorkFolder(const platform::Env& env, const collectors::Options& options,
                                        const discovery::VornProcess& vp,
                                        const std::vector<DownloadOption>& list,
                                        const CollectRequest& request) {
  const std::string name = WorkFolderName(vp.Pid);
  Result<std::string> work_dir = PrepareWorkFolder(request.base, name);
  if (!work_dir.ok()) return work_dir.status();
  // A stop signal ends the collection, never the process: what was collected is still packaged.
  std::stop_source stop;
  auto watch = platform::InterruptWatch::Start([&stop] {
    if (!stop.request_stop()) return;
    const int sig = platform::InterruptSignal();
    if (sig == SIGINT) {
      log::Warning("Interrupted: stopping the running collector");
    } else {
      log::Warning("{} received: stopping the running collector", platform::SignalName(sig));
    }
  });
  if (!watch.ok()) log::Debug("Ctrl-C will end the process: {}", watch.status().message());
  const collectors::Context ctx(env, &options, stop.get_token());
  extractInformation(ctx, *work_dir, vp, list,
                     RunSettings{request.profiling_mode, request.command_line, nullptr});
  const int sig = stop.stop_requested() ? platform::InterruptSignal() : 0;
  if (sig == SIGINT) {
    log::Warning("The run was interrupted: packaging what was collected ({} lists what is missing)",
                 kManifestFileName);
  } else if (sig != 0) {
    log::Warning("The run was stopped by {}: packaging what was collected ({} lists what is missing)",
                 platform::SignalName(sig), kManifestFileName);
  }
  PackagingRequest packaging{*work_dir, name, request.compress, request.split};
  return Collected{
      .packaged = request.running_variant ? PackageRunning(packaging) : PackageNotRunning(packaging),
      .signal = sig};
}

}  // namespace gleaner::collection
