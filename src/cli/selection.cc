/*
 * Checks an explicitly given Vorn home by whether its bin/vorn launcher exists, and picks one
 * detected Vorn process by its pid. When the pid is not among the detected processes, the detected
 * ones are listed on standard output. LookupPid runs detection and passes the list to FindByPid.
 * ApplyExplicitOverrides then replaces the detected JDK and Vorn homes of a process in place.
 */
#include "cli/selection.h"

#include <cstdio>
#include <filesystem>

#include "base/logger.h"
#include "discovery/detection.h"
#include "fsutil/paths.h"

namespace gleaner::cli {

Status CheckExplicitHome(const std::string& home) {
  std::error_code ec;
  auto launcher = fsutil::JoinPath({home, "bin/vorn"});
  // A home is refused only when the launcher is reported as not found; any other file type, a
  // folder included, passes.
  if (std::filesystem::status(launcher, ec).type() == std::filesystem::file_type::not_found) {
    return Status::Errorf("Explicit Vorn home {} is not valid.", home);
  }
  return Status::Ok();
}

void RequireExplicitHome(const std::string& home) {
  if (Status st = CheckExplicitHome(home); !st.ok()) log::Fatal("{}", st.message());
}

std::optional<discovery::VornProcess> FindByPid(const std::vector<discovery::VornProcess>& detected, int32_t pid,
                                                EmptyListReport empty_report) {
  for (const auto& p : detected) {
    if (p.Pid == pid) return p;
  }
  log::Error("Process ID {} not found or it's not a Vorn process.\n", pid);
  // An empty list gets its own message only with kNoneDetected; otherwise the "Available" header
  // is printed over no entries.
  if (detected.empty() && empty_report == EmptyListReport::kNoneDetected) {
    log::Info("No available Vorn processes detected.");
    return std::nullopt;
  }
  log::Info("Available Vorn processes:");
  for (const auto& p : detected) {
    log::Debug("{}", p.DebugString());
    std::printf("%d %s\n", p.Pid, p.VornHome.c_str());
  }
  // The list is written with printf, so it is flushed before the caller goes on.
  std::fflush(stdout);
  return std::nullopt;
}

std::optional<discovery::VornProcess> LookupPid(int32_t pid, EmptyListReport empty_report) {
  return FindByPid(discovery::DetectVornProcesses(), pid, empty_report);
}

void ApplyExplicitOverrides(discovery::VornProcess& process, const std::string& jdk_home,
                            const std::string& vorn_home) {
  if (!jdk_home.empty()) {
    log::Info("Using explicit JDK home {}, instead of {}.", jdk_home, process.JavaSdkHome);
    process.JavaSdkHome = jdk_home;
  }
  if (!vorn_home.empty()) {
    log::Info("Using explicit Vorn home {}, instead of {}.", vorn_home, process.VornHome);
    process.VornHome = vorn_home;
  }
}

}  // namespace gleaner::cli
