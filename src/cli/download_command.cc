#include "base/exit_codes.h"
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

// Collects into a new work folder and packages it; nothing happens when the folder cannot be made.
// The exit code: interrupted after Ctrl-C, a failure when the archive could not be written.
int collect(const Session& session, collectors::Options& options, const discovery::VornProcess& vp,
            const DownloadFlags& flags, const std::vector<collection::DownloadOption>& list) {
  collection::Collected collected =
      collection::CollectIntoWorkFolder(session.env, options, vp, list,
                                        collection::CollectRequest{.base = flags.workdir,
                                                                   .compress = flags.compress,
                                                                   .split = flags.split,
                                                                   .running_variant = vp.Pid != 0,
                                                                   .profiling_mode = session.globals.prof,
                                                                   .command_line = session.command_line});
  if (!collected.fatal.ok()) log::Fatal("{}", collected.fatal.message());
  if (collected.interrupted) return kExitInterrupted;
  return collected.packaged.ok() ? kExitOk : kExitFailure;
}

int downloadRunning(const Session& session, collectors::Options& options, const DownloadFlags& flags) {
  std::optional<discovery::VornProcess> vp =
      collection::LookupPid(session.env, flags.pid, collection::EmptyListReport::kHeader);
  if (!vp) return kExitOk;
  collection::ApplyExplicitOverrides(*vp, flags.jdk_home, flags.vorn_home);
  auto list = requestedOptions(flags);
  if (!list.ok()) log::Fatal("{}", list.status().message());
  if (!flags.exclude.empty()) {
    auto excluded = collection::parseDownloadOptions(flags.exclude);
    if (!excluded.ok()) log::Fatal("Error in exclude option, {}", excluded.status().message());
    log::Info("Some options will be excluded");
    *list = collection::excludeDownloadOptions(*list, *excluded);
  }
  return collect(session, options, *vp, flags, *list);
}

// Without a pid the runtime is taken as not running: only the options that need no JVM run, and
// --exclude does not apply.
int downloadNotRunning(const Session& session, collectors::Options& options, const DownloadFlags& flags) {
  discovery::VornProcess vp;
  vp.VornHome = flags.vorn_home;
  vp.JavaHome = flags.jdk_home;
  vp.JavaSdkHome = flags.jdk_home;
  discovery::FillHomeFacts(vp);  // read as for a running runtime: version, applications
  std::vector<collection::DownloadOption> list;
  if (auto requested = requestedOptions(flags); requested.ok()) {
    for (collection::DownloadOption option : *requested) {
      if (!IsRunningRequired(option)) list.push_back(option);
    }
  } else {
    log::Error("{}", requested.status().message());
  }
  return collect(session, options, vp, flags, list);
}

}  // namespace

int RunDownload(const Session& session, const DownloadFlags& flags) {
  // The tool's self-profiling of the whole command, stopped when the action returns.
  selfprofile::pprofile profiling = selfprofile::startProfiling(session.globals.prof, "");
  if (!flags.vorn_home.empty()) {
    if (Status home = collection::CheckExplicitHome(flags.vorn_home); !home.ok())
      log::Fatal("{}", home.message());
  }
  if (flags.pid == 0 && flags.vorn_home.empty()) {
    log::Error("Please specify a PID or explicit Vorn home");
    return kExitFailure;
  }
  collectors::Options options;
  options.LogFilesMaxAge = flags.logs_max_age;
  options.LogFilesTotalSize = flags.logs_max_total_size;
  options.SelectedAppName = flags.app;
  return flags.pid != 0 ? downloadRunning(session, options, flags)
                        : downloadNotRunning(session, options, flags);
}

}  // namespace gleaner::cli
