#include "base/logger.h"
#include "cli/commands.h"

namespace gleaner::cli {

int RunDownload(const DownloadFlags&) {
  log::Error("download is not available in this build yet");
  return 1;
}

}  // namespace gleaner::cli
