#include "base/logger.h"
#include "cli/commands.h"

namespace gleaner::cli {

int RunPatchConflict(const PatchConflictFlags&) {
  log::Error("patchconflict is not available in this build yet");
  return 1;
}

}  // namespace gleaner::cli
