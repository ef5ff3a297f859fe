// The events the recording reader hands on, and the visitor that receives them. Times are
// nanoseconds since 1970 (UTC); durations are nanoseconds. Threads, stack traces and classes are
// numbers into the reader's Dictionary (kUnknown when the event has none or the recording does not
// resolve it), so that a visitor aggregates them cheaply while reading: nothing of an event is kept
// by the reader after its call. Visitors are called on the reading thread, one event at a time,
// in the order of the file (which is not strictly the order of time).
#pragma once

#include <cstdint>
#include <string_view>

#include "jfr/dictionary.h"

namespace gleaner::jfr {

// jdk.ExecutionSample (a thread running Java code) and jdk.NativeMethodSample (a thread in native
// code): the JVM's periodic stack samples.
struct ExecutionSample {
  int64_t time_ns = 0;
  ThreadId thread = kUnknown;
  StackId stack = kUnknown;
  bool native = false;  // from jdk.NativeMethodSample
};

enum class LockKind : uint8_t {
  kMonitorEnter,  // jdk.JavaMonitorEnter: blocked entering a synchronized block or method
  kMonitorWait,   // jdk.JavaMonitorWait: in Object.wait()
  kPark,          // jdk.ThreadPark: parked, as java.util.concurrent locks and queues park
};

// A thread that waited longer than the recording's threshold (10 ms with the profile settings).
struct LockEvent {
  LockKind kind = LockKind::kMonitorEnter;
  int64_t start_ns = 0;
  int64_t duration_ns = 0;
  ThreadId thread = kUnknown;
  StackId stack = kUnknown;
  // The monitor's class (enter, wait) or the object parked on (park: "parkedClass").
  ClassId lock_class = kUnknown;
  // The thread that held the monitor before (enter) or that notified (wait).
  ThreadId other_thread = kUnknown;
  uint64_t address = 0;  // the monitor's or parked object's address: tells instances apart
};

enum class AllocationKind : uint8_t {
  kSample,       // jdk.ObjectAllocationSample (JDK 16 and later)
  kInNewTlab,    // jdk.ObjectAllocationInNewTLAB
  kOutsideTlab,  // jdk.ObjectAllocationOutsideTLAB
};

// An allocation and the bytes it stands for: a sample's weight (the bytes the thread allocated
// since its previous sample), a new TLAB's size, or the size of an object allocated outside a TLAB.
// A recording with samples has them in place of the TLAB events (which profile settings turn off
// from JDK 16); a consumer weighs by samples when there are any and by TLAB events otherwise.
struct AllocationEvent {
  AllocationKind kind = AllocationKind::kSample;
  int64_t time_ns = 0;
  ThreadId thread = kUnknown;
  StackId stack = kUnknown;
  ClassId object_class = kUnknown;
  int64_t bytes = 0;
  int64_t object_bytes = 0;  // TLAB events: the size of the object itself; 0 for samples
};

// jdk.GarbageCollection: one collection as a whole.
struct GarbageCollection {
  int64_t start_ns = 0;
  int64_t duration_ns = 0;
  uint32_t gc_id = 0;
  std::string_view name;   // "DefNew", "G1New"; valid during the call only
  std::string_view cause;  // "Allocation Failure"; valid during the call only
  int64_t sum_of_pauses_ns = 0;
  int64_t longest_pause_ns = 0;
};

// jdk.GCPhasePause: a pause of the application's threads within a collection.
struct GcPause {
  int64_t start_ns = 0;
  int64_t duration_ns = 0;
  uint32_t gc_id = 0;
  std::string_view name;  // "GC Pause"; valid during the call only
};

// jdk.CPULoad: shares of the machine's processor time (0 to 1) over the last period.
struct CpuLoad {
  int64_t time_ns = 0;
  float jvm_user = 0;
  float jvm_system = 0;
  float machine_total = 0;
};

// jdk.ThreadCPULoad: one thread's share of the processor time (0 to 1) over the last period.
struct ThreadCpuLoad {
  int64_t time_ns = 0;
  ThreadId thread = kUnknown;
  float user = 0;
  float system = 0;
};

// How many events of each kind a reading met.
struct EventCounts {
  uint64_t execution_samples = 0;
  uint64_t native_samples = 0;
  uint64_t monitor_enters = 0;
  uint64_t monitor_waits = 0;
  uint64_t parks = 0;
  uint64_t allocation_samples = 0;
  uint64_t new_tlab_allocations = 0;
  uint64_t outside_tlab_allocations = 0;
  uint64_t garbage_collections = 0;
  uint64_t gc_pauses = 0;
  uint64_t cpu_loads = 0;
  uint64_t thread_cpu_loads = 0;
  uint64_t other = 0;      // events of other types, passed over by their size
  uint64_t malformed = 0;  // events of the kinds above whose fields did not fit their size
};

// Receives the events as they are read; every method does nothing unless overridden.
class EventVisitor {
 public:
  virtual ~EventVisitor() = default;
  virtual void OnExecutionSample(const ExecutionSample&) {}
  virtual void OnLock(const LockEvent&) {}
  virtual void OnAllocation(const AllocationEvent&) {}
  virtual void OnGarbageCollection(const GarbageCollection&) {}
  virtual void OnGcPause(const GcPause&) {}
  virtual void OnCpuLoad(const CpuLoad&) {}
  virtual void OnThreadCpuLoad(const ThreadCpuLoad&) {}
};

}  // namespace gleaner::jfr
