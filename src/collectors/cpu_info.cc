#include "collectors/cpu_info.h"

namespace gleaner::collectors {

// Placeholders until these collectors are built.
Result<std::string> CPUInfo(const Context&, const discovery::VornProcess&, const std::string&) {
  return Status::Error("CPUInfo is not available in this build yet");
}

}  // namespace gleaner::collectors
