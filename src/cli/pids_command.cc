#include <cstdio>

#include "base/exit_codes.h"
#include "base/logger.h"
#include "cli/commands.h"
#include "discovery/detection.h"

namespace gleaner::cli {

Result<int> RunPids(const Session& session) {
  for (const auto& p : discovery::DetectVornProcesses(session.env)) {
    log::Debug("{}", p.DebugString());
    std::printf("%d %s %s\n", p.Pid, p.VornVersion.c_str(), p.VornHome.c_str());
    std::fflush(stdout);
  }
  return kExitOk;
}

}  // namespace gleaner::cli
