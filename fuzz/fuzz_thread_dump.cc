// Fuzzes the jstack thread-dump parser with its analysis: problems, per-thread JSON, the lock
// graph (chains and deadlocks), its report and summary, and the JVM's own deadlock section.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "threaddump/java_thread_dump.h"
#include "threaddump/lock_graph.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  gleaner::fuzz::Quiet();
  using namespace gleaner::threaddump;
  std::string_view text = gleaner::fuzz::Text(data, size);
  auto jvm_deadlocks = JvmReportedDeadlocks(text);
  auto dump = ParseJStack(text);
  if (!dump.ok()) return 0;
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
