#include <filesystem>

#include "base/logger.h"
#include "base/timestamp.h"
#include "cli/collection_run.h"
#include "cli/commands.h"
#include "cli/download_options.h"
#include "cli/packaging.h"
#include "cli/selection.h"
#include "collectors/collector.h"
#include "fsutil/paths.h"

namespace gleaner::cli {
namespace {

std::string workFolderName(int32_t pid) {
  return "dump_" + CompactTimestamp(std::chrono::system_clock::now()) + "_pid" + std::to_string(pid);
}

// Creates <workdir>/<name>; returns its path, or "" after logging why it could not be made.
std::string prepareWorkFolder(const std::string& workdir, const std::string& name) {
  std::error_code ec;
  // Only a definite "does not exist" stops here; other failures show when the folder is made.
  if (std::filesystem::status(workdir, ec).type() == std::filesystem::file_type::not_found) {
    log::Error("Base working folder {} doesn't exist", workdir);
    return "";
  }
  std::string path = fsutil::JoinPath({workdir, name});
  std::filesystem::create_directories(path, ec);
  if (ec) {
    log::Error("Can't create working folder {} in the local directory", path);
    return "";
  }
  return path;
}

// The options to collect from --options: every option when none is given.
Result<std::vector<DownloadOption>> requestedOptions(const DownloadFlags& flags) {
  if (flags.options.empty()) {
    log::Info("No options specified. Will extract all the possible information");
    return getDownloadOptions();
  }
  return parseDownloadOptions(flags.options);
}

// Collects into a new work folder and packages it; nothing happens when the folder cannot be made.
void collect(collectors::Options& options, const discovery::VornProcess& vp, const DownloadFlags& flags,
             const std::vector<DownloadOption>& list) {
  const std::string name = workFolderName(vp.Pid);
  const std::string work_dir = prepareWorkFolder(flags.workdir, name);
  if (work_dir.empty()) return;
  options.VornProcess = &vp;
  options.WorkingDir = work_dir;
  const collectors::Context ctx = collectors::Context::WithOptions(&options);
  if (Status s = extractInformation(ctx, work_dir, vp, list); !s.ok()) {
    log::Fatal("Can't extract information, {}", s.message());
  }
  PackagingRequest request{work_dir, name, flags.compress, flags.split};
  if (vp.Pid != 0) {
    PackageRunning(request);
  } else {
    PackageNotRunning(request);
  }
}

int downloadRunning(collectors::Options& options, const DownloadFlags& flags) {
  std::optional<discovery::VornProcess> vp = LookupPid(flags.pid, EmptyListReport::kHeader);
  if (!vp) return 0;
  ApplyExplicitOverrides(*vp, flags.jdk_home, flags.vorn_home);
  auto list = requestedOptions(flags);
  if (!list.ok()) log::Fatal("{}", list.status().message());
  if (!flags.exclude.empty()) {
    auto excluded = parseDownloadOptions(flags.exclude);
    if (!excluded.ok()) log::Fatal("Error in exclude option, {}", excluded.status().message());
    log::Info("Some options will be excluded");
    *list = excludeDownloadOptions(*list, *excluded);
  }
  collect(options, *vp, flags, *list);
  return 0;
}

// Without a pid the runtime is taken as not running: only the options that need no JVM run, and
// --exclude does not apply.
int downloadNotRunning(collectors::Options& options, const DownloadFlags& flags) {
  discovery::VornProcess vp;
  vp.VornHome = flags.vorn_home;
  vp.JavaHome = flags.jdk_home;
  vp.JavaSdkHome = flags.jdk_home;
  std::vector<DownloadOption> list;
  if (auto requested = requestedOptions(flags); requested.ok()) {
    for (DownloadOption option : *requested) {
      if (!IsRunningRequired(option)) list.push_back(option);
    }
  } else {
    log::Error("{}", requested.status().message());
  }
  collect(options, vp, flags, list);
  return 0;
}

}  // namespace

int RunDownload(const DownloadFlags& flags) {
  if (!flags.vorn_home.empty()) RequireExplicitHome(flags.vorn_home);
  if (flags.pid == 0 && flags.vorn_home.empty()) {
    log::Error("Please specify a PID or explicit Vorn home");
    return 1;
  }
  collectors::Options options;
  options.LogFilesMaxAge = flags.logs_max_age;
  options.LogFilesTotalSize = flags.logs_max_total_size;
  options.SelectedAppName = flags.app;
  return flags.pid != 0 ? downloadRunning(options, flags) : downloadNotRunning(options, flags);
}

}  // namespace gleaner::cli
