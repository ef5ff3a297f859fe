#include "base/logger.h"
#include "cli/commands.h"
#include "collection/download_options.h"
#include "collection/selection.h"
#include "collection/work_folder.h"
#include "collectors/collector.h"
#include "discovery/detection.h"
#include "selfprofile/self_profile.h"

namespace gleaner::cli {
namespace {

// The options to collect from --options: every option when none is given.
Result<std::vector<collection::DownloadOption>> requestedOptions(const DownloadFlags& flags) {
  if (flags.options.empty()) {
    log::Info("No options specified. Will extract all the possible information");
    return collection::getDownloadOptions();
  }
  return collection::parseDownloadOptions(flags.options);
}

// The checks of what the flags name in the runtime's homes, before anything is collected.
Status checkHomes(const discovery::VornProcess& vp, const DownloadFlags& flags) {
  if (!flags.jdk_home.empty()) {
    if (Status jdk = collection::CheckJdkHome(flags.jdk_home, collection::kAttachTools); !jdk.ok())
      return jdk;
  }
  if (!flags.app.empty()) return collection::CheckApplication(vp.VornHome, flags.app);
  return Status::Ok();
}

// Collects into a new work folder and packages it.
Result<int> collect(const Session& session, const DownloadFlags& flags, const discovery::VornProcess& vp,
                    const std::vector<collection::DownloadOption>& list) {
  if (Status homes = checkHomes(vp, flags); !homes.ok()) return homes;
  collectors::Options options;
  options.LogFilesMaxAge = flags.logs_max_age;
  options.LogFilesTotalSize = flags.logs_max_total_size;
  options.SelectedAppName = flags.app;
  return CollectionExit(
      collection::CollectIntoWorkFolder(session.env, options, vp, list,
                                        collection::CollectRequest{.base = flags.workdir,
                                                                   .compress = flags.compress,
                                                                   .split = flags.split,
                                                                   .running_variant = vp.Pid != 0,
                                                                   .profiling_mode = session.globals.prof,
                                                                   .command_line = session.command_line}));
}

Result<int> downloadRunning(const Session& session, const DownloadFlags& flags) {
  Result<discovery::VornProcess> vp =
      collection::LookupPid(session.env, flags.pid, collection::EmptyListReport::kHeader);
  if (!vp.ok()) return vp.status();
  collection::ApplyExplicitOverrides(*vp, flags.jdk_home, flags.vorn_home);
  auto list = requestedOptions(flags);
  if (!list.ok()) return list.status();
  if (!flags.exclude.empty()) {
    auto excluded = collection::parseDownloadOptions(flags.exclude);
    if (!excluded.ok()) return Status::Errorf("Error in exclude option, {}", excluded.status().message());
    log::Info("Some options will be excluded");
    *list = collection::excludeDownloadOptions(*list, *excluded);
  }
  return collect(session, flags, *vp, *list);
}

// Without a pid the runtime is taken as not running: only the options that need no JVM run, and
// --exclude does not apply.
Result<int> downloadNotRunning(const Session& session, const DownloadFlags& flags) {
  auto requested = requestedOptions(flags);
  if (!requested.ok()) return requested.status();
  std::vector<collection::DownloadOption> list;
  for (collection::DownloadOption option : *requested) {
    if (!IsRunningRequired(option)) list.push_back(option);
  }
  discovery::VornProcess vp = discovery::VornProcess::NotRunning(flags.vorn_home, flags.jdk_home);
  discovery::FillHomeFacts(vp);  // read as for a running runtime: version, applications
  return collect(session, flags, vp, list);
}

}  // namespace

Result<int> RunDownload(const Session& session, const DownloadFlags& flags) {
  // The tool's self-profiling of the whole command, stopped when the action returns.
  Result<selfprofile::pprofile> profiling = selfprofile::startProfiling(session.globals.prof, "");
  if (!profiling.ok()) return profiling.status();
  if (!flags.vorn_home.empty()) {
    if (Status home = collection::CheckExplicitHome(flags.vorn_home); !home.ok()) return home;
  }
  if (flags.pid == 0 && flags.vorn_home.empty())
    return Status::Error("Please specify a PID or explicit Vorn home");
  return flags.pid != 0 ? downloadRunning(session, flags) : downloadNotRunning(session, flags);
}

}  // namespace gleaner::cli
