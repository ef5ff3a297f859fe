// What the thread dump and the CPU snapshot of a bundle say about the runtime's threads: their
// states and pools, the busiest ones, who blocks whom (deadlocks and blocking chains, from the
// lock graph of the dump), and the stacks that many threads share. Built from texts that the
// thread-dump parser and the CPU snapshot reader read. Pure functions; thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "profiler/top_threads.h"
#include "threaddump/cpu_snapshot.h"
#include "threaddump/java_thread_dump.h"

namespace gleaner::inspect {

// One thread of a lock chain or deadlock, and what it waits for (empty for a chain's head).
struct LockStep {
  std::string thread;
  std::string state;
  std::string waits;  // "waits to lock <0x...> (a java.lang.Object)"
};

struct LockPath {
  bool deadlock = false;
  std::vector<LockStep> steps;  // a deadlock's first thread is repeated at its end
  int64_t behind = 0;           // threads waiting behind a deadlock
};

struct PoolCount {
  std::string pool;
  int64_t threads = 0;
  std::map<std::string, int64_t> states;
};

struct StackGroup {
  int64_t threads = 0;
  std::string state;                // the state of its first thread
  std::vector<std::string> names;   // the first few threads' names
  std::vector<std::string> frames;  // the stack's lines, at most some dozens
};

struct ThreadFacts {
  std::string source;  // the file the dump came from
  std::string cpu_source;
  int64_t total = 0;
  std::map<std::string, int64_t> states;
  std::vector<PoolCount> pools;                         // largest first
  std::vector<profiler::BusyThread> busiest;            // busiest first
  std::optional<double> process_cpu;                    // the snapshot's total line
  std::vector<LockPath> locks;                          // deadlocks first, then chains, longest first
  std::vector<std::vector<std::string>> jvm_deadlocks;  // as the JVM reported them
  std::vector<StackGroup> stacks;                       // shared stacks, most threads first
};

// The facts of `dump` (already parsed from `dump_text`), with the CPU shares of `cpu` when a
// snapshot was read. `vorn_version` selects the thread-name rules for pools.
ThreadFacts BuildThreadFacts(threaddump::JavaThreadDump& dump, std::string_view dump_text,
                             const threaddump::CPUSnapshotReading* cpu, std::string_view vorn_version);

}  // namespace gleaner::inspect
