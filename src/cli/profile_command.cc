#include "base/logger.h"
#include "cli/commands.h"

namespace gleaner::cli {

int RunProfile(const ProfileFlags&) {
  log::Error("profile is not available in this build yet");
  return 1;
}

}  // namespace gleaner::cli
