// What a flight recording says at a glance: its hottest methods (by execution samples, self and
// total), its most contended locks (monitors entered after a wait, and parks on a lock: waits on a
// condition or in Object.wait are a thread's idling, not contention), its biggest allocation sites
// and its garbage-collection pauses. Read in one pass of the recording reader (jfr/); names are as
// the recording holds them and pass the terminal cleaner in FormatRecordingHighlights.
// Pure functions apart from reading the file; thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/status.h"

namespace gleaner::profiler {

inline constexpr size_t kRecordingTopMethods = 30;
inline constexpr size_t kRecordingTopLocks = 15;
inline constexpr size_t kRecordingTopAllocations = 15;

struct HotMethod {
  std::string method;  // "java.util.HashMap.put"
  uint64_t self = 0;   // samples with the method on top
  uint64_t total = 0;  // samples with the method anywhere in the stack
};

struct ContendedLock {
  std::string lock_class;  // the monitor's class, or the lock parked on
  uint64_t waits = 0;
  int64_t total_ns = 0;
  int64_t longest_ns = 0;
  uint64_t threads = 0;  // distinct waiting threads
};

struct AllocationSite {
  std::string method;        // the allocating method (the stack's top frame)
  std::string object_class;  // what it allocated
  int64_t bytes = 0;         // the bytes the events stand for
  uint64_t events = 0;
};

struct RecordingSummary {
  int64_t start_ns = 0;
  int64_t end_ns = 0;
  uint64_t samples = 0;                     // execution samples of threads running Java code
  std::vector<HotMethod> methods;           // by self samples, then total; at most kRecordingTopMethods
  std::vector<HotMethod> by_total;          // by total samples; at most kRecordingTopMethods
  std::vector<ContendedLock> locks;         // by total wait; at most kRecordingTopLocks
  uint64_t lock_waits = 0;                  // all contended waits
  std::vector<AllocationSite> allocations;  // by bytes; at most kRecordingTopAllocations
  bool allocation_samples = false;          // weighed by allocation samples (else by TLAB events)
  uint64_t gc_count = 0;                    // garbage collections
  uint64_t gc_pauses = 0;                   // pauses of the application's threads
  int64_t gc_pause_total_ns = 0;
  int64_t gc_pause_longest_ns = 0;
  std::vector<std::string> problems;  // the reader's, for parts it could not read
};

// Reads the recording `path` (a regular file) and sums it up. Errors: the reader's ("not a flight
// recording: ...", the file's).
Result<RecordingSummary> SummariseRecording(const std::string& path);

// The console's lines after a profile: the `methods` hottest methods and the `locks` most contended
// locks, names cleaned for a terminal. Empty without samples and waits.
std::string FormatRecordingHighlights(const RecordingSummary& summary, size_t methods = 5, size_t locks = 3);

// A duration of the summary as shown: to the millisecond, in the compact form ("850ms", "1m2.5s").
std::string ShownDuration(int64_t ns);

}  // namespace gleaner::profiler
