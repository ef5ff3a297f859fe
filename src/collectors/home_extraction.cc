#include "collectors/home_extraction.h"

namespace gleaner::collectors {

// Placeholders until these collectors are built.
Result<std::string> ExtractAppsFolder(const Context&, const discovery::VornProcess&, const std::string&) {
  return Status::Error("ExtractAppsFolder is not available in this build yet");
}

Result<std::string> ExtractDomainsFolder(const Context&, const discovery::VornProcess&, const std::string&) {
  return Status::Error("ExtractDomainsFolder is not available in this build yet");
}

Result<std::string> ExtractPoliciesFolder(const Context&, const discovery::VornProcess&, const std::string&) {
  return Status::Error("ExtractPoliciesFolder is not available in this build yet");
}

Result<std::string> ExtractConfFolder(const Context&, const discovery::VornProcess&, const std::string&) {
  return Status::Error("ExtractConfFolder is not available in this build yet");
}

Result<std::string> ExtractDotVornFolder(const Context&, const discovery::VornProcess&, const std::string&) {
  return Status::Error("ExtractDotVornFolder is not available in this build yet");
}

Result<std::string> ExtractClusterConfiguration(const Context&, const discovery::VornProcess&, const std::string&) {
  return Status::Error("ExtractClusterConfiguration is not available in this build yet");
}

Result<std::string> ExtractPlugins(const Context&, const discovery::VornProcess&, const std::string&) {
  return Status::Error("ExtractPlugins is not available in this build yet");
}

Result<std::string> ExtractNMFolder(const Context&, const discovery::VornProcess&, const std::string&) {
  return Status::Error("ExtractNMFolder is not available in this build yet");
}

Result<std::string> ExtractLogsFolder(const Context&, const discovery::VornProcess&, const std::string&) {
  return Status::Error("ExtractLogsFolder is not available in this build yet");
}

}  // namespace gleaner::collectors
