#include "base/exit_codes.h"
#include "base/logger.h"
#include "cli/commands.h"

namespace gleaner::cli {

int RunUpdate() {
  log::Error("update is not available in this build yet");
  return kExitFailure;
}

}  // namespace gleaner::cli
