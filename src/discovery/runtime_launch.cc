/*
 * Decides whose ids a runtime's program runs with. For another account's runtime, only a root tool
 * may run it, and it runs as that owner. Otherwise it runs with our ids, but only at the path
 * ResolveTrustedProgram returns. CanRunForRuntime applies the same uid test.
 */
#include "discovery/runtime_launch.h"

#include "platform/program_trust.h"

namespace gleaner::discovery {

Result<RuntimeLaunch> PlanRuntimeLaunch(const std::string& program,
                                        const std::optional<platform::Identity>& owner,
                                        const platform::Identity& me) {
  // An unknown owner falls through to the trusted-program check, as for our own runtime.
  if (owner && owner->uid != me.uid) {
    if (me.uid != 0) {
      return Status::Errorf(
          "not running {}: the runtime belongs to uid {} and only root can run programs as another account",
          program, owner->uid);
    }
    return RuntimeLaunch{program, *owner};
  }
  auto trusted = platform::ResolveTrustedProgram(program, me);
  if (!trusted.ok()) return trusted.status().Wrap("not running " + program);
  return RuntimeLaunch{*trusted, std::nullopt};
}

bool CanRunForRuntime(const VornProcess& vp, const platform::Identity& me) {
  if (vp.OwnerIds) return vp.OwnerIds->uid == me.uid || me.uid == 0;
  return vp.Owner == vp.CurrentUser;
}

}  // namespace gleaner::discovery
