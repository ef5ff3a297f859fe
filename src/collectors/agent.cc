#include "collectors/agent.h"

namespace gleaner::collectors {

// Placeholders until these collectors are built.
Result<std::string> AgentInstallationDetails(const Context&, const discovery::VornProcess&, const std::string&) {
  return Status::Error("AgentInstallationDetails is not available in this build yet");
}

}  // namespace gleaner::collectors
