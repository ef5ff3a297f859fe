// JVM diagnostics collectors: heap and thread dumps, the jcmd family and the properties.
// Each follows the collector contract of collectors/collector.h and runs its JDK tool with the
// runtime's JavaSdkHome. They keep no state; the collection run calls them one at a time.
#pragma once

#include <string>
#include <string_view>

#include "collectors/collector.h"

namespace gleaner::collectors {

// What the run says when TakeHeapDump runs (Collector::notice).
inline constexpr std::string_view kHeapDumpNotice =
    "The heap dump holds the runtime's whole memory, passwords, tokens and customer data included, which "
    "no redaction can remove: share it only through a channel fit for secrets";

Result<std::string> GetAvailableFeatures(const Context& ctx, const discovery::VornProcess& vp,
                                         const std::string& work_dir);
// jmap writes "heapdump_<pid>.hprof" through the JVM. When jmap runs into its bound or is stopped,
// the JVM may still be writing the file: it is removed, and the error (kTimeout or kInterrupted)
// ends with "; the partial heap dump <path> was removed".
Result<std::string> TakeHeapDump(const Context& ctx, const discovery::VornProcess& vp,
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
