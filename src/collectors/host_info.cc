#include "collectors/host_info.h"

namespace gleaner::collectors {

// Placeholders until these collectors are built.
Result<std::string> OSInfo(const Context&, const discovery::VornProcess&, const std::string&) {
  return Status::Error("OSInfo is not available in this build yet");
}

Result<std::string> SaveVornProcess(const Context&, const discovery::VornProcess&, const std::string&) {
  return Status::Error("SaveVornProcess is not available in this build yet");
}

Result<std::string> NetworkConnections(const Context&, const discovery::VornProcess&, const std::string&) {
  return Status::Error("NetworkConnections is not available in this build yet");
}

Result<std::string> NetworkAllConnections(const Context&, const discovery::VornProcess&, const std::string&) {
  return Status::Error("NetworkAllConnections is not available in this build yet");
}

Result<std::string> NetworkInterfaces(const Context&, const discovery::VornProcess&, const std::string&) {
  return Status::Error("NetworkInterfaces is not available in this build yet");
}

Result<std::string> LSOFListing(const Context&, const discovery::VornProcess&, const std::string&) {
  return Status::Error("LSOFListing is not available in this build yet");
}

Result<std::string> LSOFAllListing(const Context&, const discovery::VornProcess&, const std::string&) {
  return Status::Error("LSOFAllListing is not available in this build yet");
}

Result<std::string> ULimitListing(const Context&, const discovery::VornProcess&, const std::string&) {
  return Status::Error("ULimitListing is not available in this build yet");
}

Result<std::string> SlashProcInfo(const Context&, const discovery::VornProcess&, const std::string&) {
  return Status::Error("SlashProcInfo is not available in this build yet");
}

Result<std::string> Sar(const Context&, const discovery::VornProcess&, const std::string&) {
  return Status::Error("Sar is not available in this build yet");
}

}  // namespace gleaner::collectors
