// JVM diagnostics collectors: heap and thread dumps, the jcmd family and the properties.
// Each follows the collector contract of collectors/collector.h. Not thread-safe: run one at a time.
#pragma once

#include <string>

#include "collectors/collector.h"

namespace gleaner::collectors {

Result<std::string> GetAvailableFeatures(const Context& ctx, const discovery::VornProcess& vp, const std::string& work_dir);
Result<std::string> TakeHeapDump(const Context& ctx, const discovery::VornProcess& vp, const std::string& work_dir);
Result<std::string> TakeThreadDump(const Context& ctx, const discovery::VornProcess& vp, const std::string& work_dir);
Result<std::string> JVMMemoryUsage(const Context& ctx, const discovery::VornProcess& vp, const std::string& work_dir);
Result<std::string> JVMNativeMemory(const Context& ctx, const discovery::VornProcess& vp, const std::string& work_dir);
Result<std::string> JcmdGCClassStats(const Context& ctx, const discovery::VornProcess& vp, const std::string& work_dir);
Result<std::string> JcmdGCClassHistogram(const Context& ctx, const discovery::VornProcess& vp, const std::string& work_dir);
Result<std::string> JcmdVMClassloaderStats(const Context& ctx, const discovery::VornProcess& vp, const std::string& work_dir);
Result<std::string> JVMProperties(const Context& ctx, const discovery::VornProcess& vp, const std::string& work_dir);
Result<std::string> PerfCounterProperties(const Context& ctx, const discovery::VornProcess& vp, const std::string& work_dir);
Result<std::string> EnvironmentProperties(const Context& ctx, const discovery::VornProcess& vp, const std::string& work_dir);

}  // namespace gleaner::collectors
