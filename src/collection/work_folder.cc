#include "collection/work_folder.h"

#include <chrono>
#include <filesystem>

#include "base/logger.h"
#include "base/timestamp.h"
#include "collection/collection_run.h"
#include "collection/packaging.h"
#include "fsutil/paths.h"
#include "platform/files.h"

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

Status CollectIntoWorkFolder(const platform::Env& env, collectors::Options& options,
                             const discovery::VornProcess& vp, const std::vector<DownloadOption>& list,
                             const CollectRequest& request) {
  const std::string name = WorkFolderName(vp.Pid);
  Result<std::string> work_dir = PrepareWorkFolder(request.base, name);
  if (!work_dir.ok()) {
    if (request.fatal_create && !work_dir.status().Is(Status::Kind::kNotFound)) {
      log::Fatal("{}", work_dir.status().message());
    }
    log::Error("{}", work_dir.status().message());
    return Status::Ok();
  }
  options.VornProcess = &vp;
  options.WorkingDir = *work_dir;
  const collectors::Context ctx(env, &options);
  if (Status s = extractInformation(ctx, *work_dir, vp, list, request.profiling_mode); !s.ok()) {
    log::Fatal("Can't extract information, {}", s.message());
  }
  PackagingRequest packaging{*work_dir, name, request.compress, request.split};
  return request.running_variant ? PackageRunning(packaging) : PackageNotRunning(packaging);
}

}  // namespace gleaner::collection
