// A visitor that keeps every event it is handed, for the reader's tests (texts copied out of the
// views that are valid during the call only). Test helper; not synchronised.
#pragma once

#include <string>
#include <vector>

#include "jfr/events.h"

namespace gleaner::jfr::testing {

struct CollectedCollection {
  GarbageCollection event;
  std::string name, cause;
};

struct CollectedPause {
  GcPause event;
  std::string name;
};

class CollectingVisitor : public EventVisitor {
 public:
  void OnExecutionSample(const ExecutionSample& e) override { samples.push_back(e); }
  void OnLock(const LockEvent& e) override { locks.push_back(e); }
  void OnAllocation(const AllocationEvent& e) override { allocations.push_back(e); }
  void OnGarbageCollection(const GarbageCollection& e) override {
    collections.push_back({e, std::string(e.name), std::string(e.cause)});
  }
  void OnGcPause(const GcPause& e) override { pauses.push_back({e, std::string(e.name)}); }
  void OnCpuLoad(const CpuLoad& e) override { cpu.push_back(e); }
  void OnThreadCpuLoad(const ThreadCpuLoad& e) override { thread_cpu.push_back(e); }

  size_t Total() const {
    return samples.size() + locks.size() + allocations.size() + collections.size() + pauses.size() +
           cpu.size() + thread_cpu.size();
  }

  std::vector<ExecutionSample> samples;
  std::vector<LockEvent> locks;
  std::vector<AllocationEvent> allocations;
  std::vector<CollectedCollection> collections;
  std::vector<CollectedPause> pauses;
  std::vector<CpuLoad> cpu;
  std::vector<ThreadCpuLoad> thread_cpu;
};

}  // namespace gleaner::jfr::testing
