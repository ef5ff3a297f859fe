#include "base/logger.h"
#include "cli/commands.h"

namespace gleaner::cli {

int RunInteractive(const InteractiveFlags&) {
  log::Error("interactive is not available in this build yet");
  return 1;
}

}  // namespace gleaner::cli
