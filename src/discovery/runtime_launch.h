// How the tool starts a program for a runtime (the Java version query, the JDK's tools, `java`):
// with whose ids, and whether at all. A runtime's programs may have been written by the account
// that runs it, so:
// - for a runtime of another account, a tool running as root starts them with that account's ids
//   (the child switches before the program starts: the program gets no more rights than the
//   runtime already has); a tool that is not root cannot switch, so it does not start them at
//   all (run with our ids they would hand our rights to that account);
// - a program started with the tool's own ids (the runtime is ours, or none is running) must be
//   one that only root and we can change (platform::ResolveTrustedProgram); otherwise it is not
//   started either: a JDK that another account can write never runs as root.
// Thread-safe (keeps no state).
#pragma once

#include <optional>
#include <string>

#include "base/status.h"
#include "discovery/vorn_process.h"
#include "platform/identity.h"

namespace gleaner::discovery {

struct RuntimeLaunch {
  std::string program;                       // the path to start
  std::optional<platform::Identity> run_as;  // the ids to switch to; empty: the tool's own
};

// The launch of `program` for a runtime whose process runs with the ids `owner` (empty for a
// runtime that is not running or whose owner is unknown), by a tool running with `me`.
// Errors: "not running <program>: the runtime belongs to uid <N> and only root can run programs
// as another account"; "not running <program>: <why it is not trusted>".
Result<RuntimeLaunch> PlanRuntimeLaunch(const std::string& program,
                                        const std::optional<platform::Identity>& owner,
                                        const platform::Identity& me);

// Whether a tool running with `me` can run the JDK's tools against the running runtime `vp`: it
// runs as the account that owns the runtime, or it is root and knows that account's ids (the
// tools then run with them). Another account's runtime is out of reach for a tool that is not root.
bool CanRunForRuntime(const VornProcess& vp, const platform::Identity& me);

}  // namespace gleaner::discovery
