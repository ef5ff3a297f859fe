/*
 * Lists the detected runtimes, one line each with the pid, version and home cleaned for the
 * terminal, or in the JSON mode as one indented array printed after the loop. Exits 0 even when no
 * runtime is found.
 */
#include <cstdio>

#include "base/console_output.h"
#include "base/exit_codes.h"
#include "base/json.h"
#include "base/logger.h"
#include "base/text_cleaner.h"
#include "cli/commands.h"
#include "discovery/detection.h"

namespace gleaner::cli {

Result<int> RunPids(const Session& session) {
  json::ordered runtimes = json::ordered::array();
  for (const auto& p : discovery::DetectVornProcesses(session.env)) {
    log::Debug("{}", p.DebugString());
    if (session.globals.json) {
      runtimes.push_back(p.JSONValue());
      continue;
    }
    console::Print(fmt::format("{} {} {}\n", p.Pid, text::Clean(p.VornVersion, text::Policy::kTerminal),
                               text::Clean(p.VornHome, text::Policy::kTerminal)));
  }
  if (session.globals.json) console::PrintResult(json::Indented(runtimes));
  return kExitOk;
}

}  // namespace gleaner::cli
