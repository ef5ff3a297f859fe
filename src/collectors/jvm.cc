#include "collectors/jvm.h"

namespace gleaner::collectors {

// Placeholders until these collectors are built.
Result<std::string> GetAvailableFeatures(const Context&, const discovery::VornProcess&, const std::string&) {
  return Status::Error("GetAvailableFeatures is not available in this build yet");
}

Result<std::string> TakeHeapDump(const Context&, const discovery::VornProcess&, const std::string&) {
  return Status::Error("TakeHeapDump is not available in this build yet");
}

Result<std::string> TakeThreadDump(const Context&, const discovery::VornProcess&, const std::string&) {
  return Status::Error("TakeThreadDump is not available in this build yet");
}

Result<std::string> JVMMemoryUsage(const Context&, const discovery::VornProcess&, const std::string&) {
  return Status::Error("JVMMemoryUsage is not available in this build yet");
}

Result<std::string> JVMNativeMemory(const Context&, const discovery::VornProcess&, const std::string&) {
  return Status::Error("JVMNativeMemory is not available in this build yet");
}

Result<std::string> JcmdGCClassStats(const Context&, const discovery::VornProcess&, const std::string&) {
  return Status::Error("JcmdGCClassStats is not available in this build yet");
}

Result<std::string> JcmdGCClassHistogram(const Context&, const discovery::VornProcess&, const std::string&) {
  return Status::Error("JcmdGCClassHistogram is not available in this build yet");
}

Result<std::string> JcmdVMClassloaderStats(const Context&, const discovery::VornProcess&, const std::string&) {
  return Status::Error("JcmdVMClassloaderStats is not available in this build yet");
}

Result<std::string> JVMProperties(const Context&, const discovery::VornProcess&, const std::string&) {
  return Status::Error("JVMProperties is not available in this build yet");
}

Result<std::string> PerfCounterProperties(const Context&, const discovery::VornProcess&, const std::string&) {
  return Status::Error("PerfCounterProperties is not available in this build yet");
}

Result<std::string> EnvironmentProperties(const Context&, const discovery::VornProcess&, const std::string&) {
  return Status::Error("EnvironmentProperties is not available in this build yet");
}

}  // namespace gleaner::collectors
