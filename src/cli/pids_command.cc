#include <cstdio>

#include "base/console_output.h"
#include "base/exit_codes.h"
#include "base/logger.h"
#include "base/text_cleaner.h"
#include "cli/commands.h"
#include "discovery/detection.h"

namespace gleaner::cli {

Result<int> RunPids(const Session& session) {
  for (const auto& p : discovery::DetectVornProcesses(session.env)) {
    log::Debug("{}", p.DebugString());
    console::Print(fmt::format("{} {} {}\n", p.Pid, text::Clean(p.VornVersion, text::Policy::kTerminal),
                               text::Clean(p.VornHome, text::Policy::kTerminal)));
  }
  return kExitOk;
}

}  // namespace gleaner::cli
