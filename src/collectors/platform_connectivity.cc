#include "collectors/platform_connectivity.h"

namespace gleaner::collectors {

// Placeholders until these collectors are built.
Result<std::string> CheckConnections(const Context&, const discovery::VornProcess&, const std::string&) {
  return Status::Error("CheckConnections is not available in this build yet");
}

Result<std::string> CheckCertificateChain(const Context&, const discovery::VornProcess&, const std::string&) {
  return Status::Error("CheckCertificateChain is not available in this build yet");
}

}  // namespace gleaner::collectors
