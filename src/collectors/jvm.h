// JVM diagnostics collectors: the thread dump, the jcmd family and the properties (the heap dump's
// collector, TakeHeapDump, is in collectors/heap_dump.h, included here). Each follows the
// collector contract of collectors/collector.h and runs its JDK tool with the runtime's
// JavaSdkHome, through RunJvmTool. They keep no state; the collection run calls them one at a time.
#pragma once

#include <string>
#include <string_view>

#include "collectors/collector.h"
#include "collectors/heap_dump.h"

namespace gleaner::collectors {

Result<std::string> GetAvailableFeatures(const Context& ctx, const discovery::VornProcess& vp,
                                         const std::string& work_dir);
// On a jstack time-out the error carries the kill -3 hint (WithThreadDumpHint).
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
