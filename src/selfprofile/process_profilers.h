// The process's own CPU and heap profilers, as far as the build carries them: gperftools' CPU
// profiler and tcmalloc's sampled heap profile (process_profilers_gperftools.cc), or nothing at
// all (process_profilers_none.cc) in a build without gperftools, such as the sanitizer builds.
// The process has one CPU profiler. The functions are thread-safe.
#pragma once

#include <cstdint>
#include <string>

#include "base/status.h"

namespace gleaner::selfprofile {

// True when this build carries the profilers; without them the functions below do nothing.
bool profilersAvailable();

// Starts the CPU profiler writing to `path`, which the profiler opens by name itself. Errors: "cpu
// profiling already in use" while a CPU profile runs; "can't start the cpu profiler" otherwise.
Status startCpuProfiler(const std::string& path);
// Stops whichever CPU profile runs and finishes its file; does nothing when none runs.
void stopCpuProfiler();

struct MemoryStats {
  uint64_t alloc = 0;        // bytes allocated and not yet freed
  uint64_t total_alloc = 0;  // bytes allocated while an allocation count was open, cumulative
};
MemoryStats readMemoryStats();

// Opens an allocation count: while at least one is open, every allocation adds its size to
// total_alloc. Counts nest. Error: "can't install the allocation hook".
Status beginAllocationCount();
// Closes a count opened by a successful beginAllocationCount.
void endAllocationCount();

// The heap sampling interval in bytes that the allocator uses (0: sampling is off). tcmalloc reads
// it from TCMALLOC_SAMPLE_PARAMETER at process start; it cannot change afterwards.
int64_t heapSamplingInterval();
// The heap profile of the sampled allocations still live, in the text form that pprof reads.
std::string heapProfile();

}  // namespace gleaner::selfprofile
