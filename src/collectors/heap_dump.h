// The heap dump collector, and the room a heap dump needs: the runtime's committed heap (the most
// the live objects of a dump can come from), as the JVM's `GC.heap_info` report gives it or, when
// it does not, as the process's resident anonymous memory in its status file; and the test of a
// file system's free space against it, made before the dump so that a dump never fills the disk.
// The collector follows the contract of collectors/collector.h; the rest are pure functions and
// one query of the system. Thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/status.h"
#include "collectors/collector.h"
#include "platform/system.h"

namespace gleaner::collectors {

// What the run says when TakeHeapDump runs (Collector::notice).
inline constexpr std::string_view kHeapDumpNotice =
    "The heap dump holds the runtime's whole memory, passwords, tokens and customer data included, which "
    "no redaction can remove: share it only through a channel fit for secrets";

// Writes "heapdump_<pid>.hprof" into the work folder through the JVM (jmap). First the room is
// checked (CheckHeapDumpSpace with the runtime's committed heap; a dump is refused when there is
// too little). A runtime of another account, dumped by root, writes the file as that account into
// a folder lent to it in the runtime's own /tmp, from which it is taken back
// (platform/lent_folder.h). When jmap runs into its bound or is stopped, the JVM may still be
// writing the file: it is removed, and the error (kTimeout or kInterrupted) ends with "; the
// partial heap dump <path> was removed".
Result<std::string> TakeHeapDump(const Context& ctx, const discovery::VornProcess& vp,
                                 const std::string& work_dir);

// The committed heap in bytes of a `jcmd <pid> GC.heap_info` report: the sum of the "total" sizes
// of its heap lines (Serial, Parallel, G1), else of its "committed" sizes (Shenandoah), else of its
// "capacity" sizes (ZGC); what follows the Metaspace line is not heap. nullopt when the report
// gives none.
std::optional<uint64_t> CommittedHeapFromHeapInfo(std::string_view heap_info);

// The resident anonymous memory of a process's /proc status text (RssAnon, else VmRSS), in bytes.
std::optional<uint64_t> ResidentFromStatus(std::string_view status);

// What a heap dump needs and where that figure came from.
struct HeapDumpNeed {
  uint64_t bytes = 0;
  std::string source;  // "GC.heap_info", "/proc/<pid>/status"
};

// Fails when the file system holding `folder` has less space free for an unprivileged account
// than `need`: "not enough free space for the heap dump: <what> <folder> has <N> MiB free, the
// runtime's committed heap is <M> MiB (<source>); <advice>". Also fails with the query's error.
Status CheckHeapDumpSpace(platform::System& system, std::string_view what, const std::string& folder,
                          const HeapDumpNeed& need, std::string_view advice);

}  // namespace gleaner::collectors
