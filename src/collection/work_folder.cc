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
#include "fsutil/split.h"
#include "fsutil/zip.h"
#include "platform/files.h"
#include "platform/interrupt.h"

namespace gleaner::collection {

std::string WorkFolderName(int32_t pid) {
  return "dump_" + CompactTimestamp(std::chrono::system_clock::now()) + "_pid" + std::to_string(pid);
}

namespace {

// The most names tried for one work folder: "<name>" and "<name>_2" to "<name>_1000".
constexpr int kMaxNameSuffix = 1000;

bool taken(const std::string& path) { return platform::Lstat(path).ok(); }

}  // namespace

Result<std::string> PrepareWorkFolder(const std::string& base, const std::string& name) {
  std::error_code ec;
  // Only a definite "does not exist" stops here; other failures show when the folder is made.
  if (std::filesystem::status(base, ec).type() == std::filesystem::file_type::not_found) {
    return Status::Make(Status::Kind::kNotFound, fmt::format("Base working folder {} doesn't exist", base));
  }
  // The folder gathers secrets: it is made private, and never one that is already there (another
  // run's, or one that another account prepared). The folder is made first, which reserves the
  // name against another run; an earlier run's zip (or chunks) beside it then means the name is
  // taken after all. A run keeps its folder until its zip exists, and its zip until its chunks
  // exist, so one of them is always there to be seen.
  for (int n = 1; n <= kMaxNameSuffix; ++n) {
    const std::string candidate = n == 1 ? name : fmt::format("{}_{}", name, n);
    const std::string path = fsutil::JoinPath({base, candidate});
    Result<bool> made = platform::MakeNewPrivateFolder(path);
    if (!made.ok())
      return made.status().Wrap(fmt::format("Can't create working folder {} in the local directory", path));
    if (!*made) continue;
    const std::string zip = fsutil::ZipPath(base, candidate);
    if (!taken(zip) && !taken(fsutil::ChunkName(zip, 0))) return path;
    std::filesystem::remove(path, ec);
  }
  const std::string path = fsutil::JoinPath({base, name});
  return Status::Errorf(
      "Can't create working folder {} in the local directory: {} names from {} to {}_{} are taken", path,
      kMaxNameSuffix, name, name, kMaxNameSuffix);
}

Result<Collected> CollectIntoWorkFolder(const platform::Env& env, const collectors::Options& options,
                                        const discovery::VornProcess& vp,
                                        const std::vector<DownloadOption>& list,
                                        const CollectRequest& request) {
  const auto started = env.clock->Now();
  Result<std::string> work_dir = PrepareWorkFolder(request.base, WorkFolderName(vp.Pid));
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
  Collected collected;
  collected.manifest = extractInformation(ctx, *work_dir, vp, list,
                                          RunSettings{request.profiling_mode, request.command_line, nullptr});
  const int sig = stop.stop_requested() ? platform::InterruptSignal() : 0;
  if (sig == SIGINT) {
    log::Warning("The run was interrupted: packaging what was collected ({} lists what is missing)",
                 kManifestFileName);
  } else if (sig != 0) {
    log::Warning("The run was stopped by {}: packaging what was collected ({} lists what is missing)",
                 platform::SignalName(sig), kManifestFileName);
  }
  PackagingRequest packaging{*work_dir, std::filesystem::path(*work_dir).filename().string(),
                             request.compress, request.split};
  collected.packaged = request.running_variant ? PackageRunning(*env.system, packaging)
                                               : PackageNotRunning(*env.system, packaging);
  collected.signal = sig;
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(*work_dir, ec);
  collected.bundle = FindBundle(ec ? *work_dir : absolute.lexically_normal().string());
  collected.duration = std::chrono::duration_cast<std::chrono::milliseconds>(env.clock->Now() - started);
  log::Info("{}", ClosingLine(collected.bundle, collected.manifest, collected.duration));
  return collected;
}

}  // namespace gleaner::collection
