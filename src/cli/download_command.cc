#include "base/logger.h"
#include "cli/commands.h"
#include "cli/download_options.h"
#include "cli/selection.h"
#include "cli/work_folder.h"
#include "collectors/collector.h"

namespace gleaner::cli {
namespace {

// The options to collect from --options: every option when none is given.
Result<std::vector<DownloadOption>> requestedOptions(const DownloadFlags& flags) {
  if (flags.options.empty()) {
    log::Info("No options specified. Will extract all the possible information");
    return getDownloadOptions();
  }
  return parseDownloadOptions(flags.options);
}

// Collects into a new work folder and packages it; nothing happens when the folder cannot be made.
// The exit code: 1 when the archive could not be written.
int collect(collectors::Options& options, const discovery::VornProcess& vp, const DownloadFlags& flags,
            const std::vector<DownloadOption>& list) {
  Status packaged = CollectIntoWorkFolder(
      options, vp, list, CollectRequest{flags.workdir, flags.compress, flags.split, vp.Pid != 0});
  return packaged.ok() ? 0 : 1;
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
  return collect(options, *vp, flags, *list);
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
  return collect(options, vp, flags, list);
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
