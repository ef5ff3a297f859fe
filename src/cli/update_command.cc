#include "base/logger.h"
#include "cli/commands.h"

namespace gleaner::cli {

int RunUpdate() {
  log::Error("update is not available in this build yet");
  return 1;
}

}  // namespace gleaner::cli
