// Fuzzes the jstack thread-dump parser with its analysis: problems, per-thread JSON, the lock
// graph (chains and deadlocks), its report and summary, and the JVM's own deadlock section. The
// shared reading must agree with the plain one, both when it reads every thread and when it takes
// them from its memo (a second reading of the same text): a difference stops the run.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "threaddump/java_thread_dump.h"
#include "threaddump/lock_graph.h"
#include "threaddump/shared_threads.h"

namespace {

// Stops the run unless the shared reading of `text` through `memo` equals `plain`.
void checkShared(std::string_view text, const gleaner::threaddump::JavaThreadDump& plain,
                 gleaner::threaddump::ThreadMemo& memo) {
  auto shared = gleaner::threaddump::ParseJStackShared(text, memo);
  if (!shared.ok() || shared->TotalThreads != plain.TotalThreads || shared->Problems != plain.Problems ||
      shared->Threads.size() != plain.Threads.size()) {
    __builtin_trap();
  }
  for (const auto& [tid, thread] : plain.Threads) {
    auto it = shared->Threads.find(tid);
    if (it == shared->Threads.end() || *it->second != thread) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  gleaner::fuzz::Quiet();
  using namespace gleaner::threaddump;
  std::string_view text = gleaner::fuzz::Text(data, size);
  auto jvm_deadlocks = JvmReportedDeadlocks(text);
  auto dump = ParseJStack(text);
  if (!dump.ok()) return 0;
  ThreadMemo memo(size_t{1} << 20);
  checkShared(text, *dump, memo);
  checkShared(text, *dump, memo);
  dump->analyze();
  CpuShares cpu;
  for (auto& [tid, thread] : dump->Threads) {
    thread.ToJSON();
    cpu[thread.ThreadID] = static_cast<double>(thread.StackDepth);
  }
  LockAnalysis locks = AnalyzeLocks(*dump);
  FormatLockAnalysis(locks, &cpu, jvm_deadlocks);
  FormatLockAnalysis(locks, nullptr);
  SummarizeLockAnalysis(locks);
  return 0;
}
