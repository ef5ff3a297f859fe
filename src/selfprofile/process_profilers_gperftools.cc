// The profilers on gperftools: the CPU profiler of libprofiler and the sampled heap profile and
// allocation hook of tcmalloc. All gperftools calls of the tool are in this file.
#if GLEANER_HAVE_GPERFTOOLS

#include <gperftools/malloc_extension.h>
#include <gperftools/malloc_hook.h>
#include <gperftools/profiler.h>

#include <atomic>
#include <mutex>

#include "selfprofile/process_profilers.h"

namespace gleaner::selfprofile {
namespace {

std::atomic<uint64_t> g_allocated{0};

// Runs inside every allocation while installed: it must not allocate or lock.
void countAllocation(const void*, size_t size) { g_allocated.fetch_add(size, std::memory_order_relaxed); }

struct HookState {
  std::mutex mu;
  int users = 0;
};

HookState& hookState() {
  static HookState* state = new HookState();  // never destroyed: the allocator calls hooks during exit
  return *state;
}

}  // namespace

bool profilersAvailable() { return true; }

Status startCpuProfiler(const std::string& path) {
  if (ProfilerStart(path.c_str()) != 0) return Status::Ok();
  ProfilerState state{};
  ProfilerGetCurrentState(&state);
  if (state.enabled != 0) return Status::Error("cpu profiling already in use");
  return Status::Error("can't start the cpu profiler");
}

void stopCpuProfiler() { ProfilerStop(); }

MemoryStats readMemoryStats() {
  size_t allocated = 0;
  if (!MallocExtension::instance()->GetNumericProperty("generic.current_allocated_bytes", &allocated)) {
    allocated = 0;
  }
  return MemoryStats{allocated, g_allocated.load(std::memory_order_relaxed)};
}

Status beginAllocationCount() {
  HookState& s = hookState();
  std::lock_guard<std::mutex> lock(s.mu);
  if (s.users == 0 && !MallocHook::AddNewHook(&countAllocation)) {
    return Status::Error("can't install the allocation hook");
  }
  ++s.users;
  return Status::Ok();
}

void endAllocationCount() {
  HookState& s = hookState();
  std::lock_guard<std::mutex> lock(s.mu);
  if (s.users > 0 && --s.users == 0) MallocHook::RemoveNewHook(&countAllocation);
}

int64_t heapSamplingInterval() {
  int period = 0;
  // The interval is reported together with a copy of the sampled stacks, which is not needed here.
  void** stacks = MallocExtension::instance()->ReadStackTraces(&period);
  delete[] stacks;
  return period;
}

std::string heapProfile() {
  std::string profile;
  MallocExtension::instance()->GetHeapSample(&profile);
  return profile;
}

}  // namespace gleaner::selfprofile

#endif  // GLEANER_HAVE_GPERFTOOLS
