#include "base/exit_codes.h"
#include "base/logger.h"
#include "cli/commands.h"

namespace gleaner::cli {

int RunPatchConflict(const Session&, const PatchConflictFlags&) {
  log::Error("patchconflict is not available in this build yet");
  return kExitFailure;
}

}  // namespace gleaner::cli
