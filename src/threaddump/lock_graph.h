// Who blocks whom in one thread dump: the waits-for graph built from the lock lines that `jstack -l`
// prints in every thread's block, its blocking chains and its cycles (deadlocks).
//
// A thread waits for a lock when its block holds "- waiting to lock <id>", "- waiting to re-lock in
// wait() <id>" or "- parking to wait for <id>" (the first such line: it belongs to the top frame).
// The lock's holder is the thread whose block holds "- locked <id>" (not released by a "- waiting
// on <id>" of the same thread, as Object.wait() does) or lists <id> among its "Locked ownable
// synchronizers". A wait for a lock without a known holder (a condition, a semaphore) is no edge.
//
// Pure functions; thread-safe. An analysis points into the threads it was built from and is valid
// as long as they live.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "threaddump/java_thread_dump.h"

namespace gleaner::threaddump {

// How a thread waits for a lock.
enum class WaitKind {
  kMonitor,  // "- waiting to lock <id>": entering a synchronized block or method
  kRelock,   // "- waiting to re-lock in wait() <id>": woken from Object.wait(), taking the monitor back
  kPark,     // "- parking to wait for <id>": a java.util.concurrent lock
};

// One edge of the graph: `waiter` waits for `lock`, which `holder` holds.
struct LockWait {
  const JavaThread* waiter = nullptr;
  const JavaThread* holder = nullptr;
  std::string lock;        // the id between the angle brackets, "0x000000069ec22f98"
  std::string lock_class;  // the class of "(a java.lang.Object)"; empty when the line names none
  WaitKind kind = WaitKind::kMonitor;
};

// A path of waits from a thread that nobody waits for to the head, a thread that waits for nothing
// with a known holder: links[i].holder is links[i + 1].waiter.
struct LockChain {
  std::vector<LockWait> links;  // never empty
  const JavaThread* head() const { return links.back().holder; }
};

// A cycle of waits: cycle[i].holder is cycle[(i + 1) % n].waiter. It starts at the member with the
// smallest TID, so the same deadlock reads the same in every dump.
struct Deadlock {
  std::vector<LockWait> cycle;
  std::vector<LockChain> behind;  // threads that wait, directly or through others, for a member
};

struct LockAnalysis {
  std::vector<Deadlock> deadlocks;  // by their first member's TID
  std::vector<LockChain> chains;    // longest first, then by the first waiter's name and TID
  bool empty() const { return deadlocks.empty() && chains.empty(); }
};

// The lock `thread` waits for, by the first wait line of its block, with a null holder; nothing
// when its block has no wait line.
std::optional<LockWait> WaitedLock(const JavaThread& thread);

// Analyses the given threads (null pointers are passed over). Threads are told apart by TID.
LockAnalysis AnalyzeLocks(const std::vector<const JavaThread*>& threads);
// Analyses every thread of `dump`.
LockAnalysis AnalyzeLocks(const JavaThreadDump& dump);

// The threads of every "Found one Java-level deadlock:" section that the JVM printed at the end of
// a dump, by name, one list per deadlock in the order printed. Empty when the dump has none.
std::vector<std::vector<std::string>> JvmReportedDeadlocks(std::string_view dump_text);

// CPU shares in percent by operating-system thread id (JavaThread::ThreadID).
using CpuShares = std::map<int64_t, double>;

// The analysis as plain text: each deadlock with the threads behind it, then each blocking chain
// with its head's state and CPU share (when `cpu` has one), one thread per line (names, states and
// lock classes come from the dump and are shown as on the console: each character a terminal
// would act on, and each byte that is not UTF-8, as "?"); or the single line
// "No blocking chains or deadlocks in this thread dump." For every deadlock of `jvm_deadlocks` whose
// threads the analysis does not show deadlocked, a closing line names them, so that nothing the
// JVM saw is lost.
std::string FormatLockAnalysis(const LockAnalysis& analysis, const CpuShares* cpu,
                               const std::vector<std::vector<std::string>>& jvm_deadlocks = {});

// One line for a log: "1 deadlock (2 threads), 3 blocking chains" or "no blocking chains or
// deadlocks".
std::string SummarizeLockAnalysis(const LockAnalysis& analysis);

}  // namespace gleaner::threaddump
