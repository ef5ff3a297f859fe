// JVM diagnostics collectors: heap and thread dumps, the jcmd family and the properties.
// Each follows the collector contract of collectors/collector.h and runs its JDK tool with the
// runtime's JavaSdkHome. They keep no state; the collection run calls them one at a time.
#pragma once

#include <string>
#include <string_view>

#include "collectors/collector.h"

namespace gleaner::collectors {

Result<std::string> GetAvailableFeatures(const Context& ctx, const discovery::VornProcess& vp,
                                         const std::string& work_dir);
Result<std::string> TakeHeapDump(const Context& ctx, const discovery::VornProcess& vp,
                                 const std::string& work_dir);
Result<std::string> TakeThreadDump(const Context& ctx, const discovery::VornProcess& vp,
                                   const std::string& work_dir);
Result<std::string> JVMMemoryUsage(const Context& ctx, const discovery::VornProcess& vp,
                                   const std::string& work_dir);
Result<std::string> JVMNativeMemory(const Context& ctx, const discovery::VornProcess& vp,
                                    const std::string& work_dir);
Result<std::string> JcmdGCClassStats(const Context& ctx, const discovery::VornProcess& vp,
                                     const std::string& work_dir);
Result<std::string> JcmdGCClassHistogram(const Context& ctx, const discovery::VornProcess& vp,
                                         const std::string& work_dir);
Result<std::string> JcmdVMClassloaderStats(const Context& ctx, const discovery::VornProcess& vp,
                                           const std::string& work_dir);
Result<std::string> JVMProperties(const Context& ctx, const discovery::VornProcess& vp,
                                  const std::string& work_dir);
Result<std::string> PerfCounterProperties(const Context& ctx, const discovery::VornProcess& vp,
                                          const std::string& work_dir);
Result<std::string> EnvironmentProperties(const Context& ctx, const discovery::VornProcess& vp,
                                          const std::string& work_dir);

// The class-loader tree of `jcmd <pid> VM.classloader_stats` output: "." then one line per loader,
// "<address> [<type>] classes N ChunkSz N BlockSz N [count N]", children below their parent.
// Malformed rows are dropped; unparsable numbers count as 0 (logged at error level).
std::string BuildClassLoaderTree(std::string_view stats);

}  // namespace gleaner::collectors
