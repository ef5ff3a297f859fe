// The build without gperftools (the sanitizer builds bring their own allocator): no profilers.
#if !GLEANER_HAVE_GPERFTOOLS

#include "selfprofile/process_profilers.h"

namespace gleaner::selfprofile {

bool profilersAvailable() { return false; }
Status startCpuProfiler(const std::string&) {
  return Status::Error("profiling is not available in this build");
}
void stopCpuProfiler() {}
MemoryStats readMemoryStats() { return MemoryStats{}; }
Status beginAllocationCount() { return Status::Error("profiling is not available in this build"); }
void endAllocationCount() {}
int64_t heapSamplingInterval() { return 0; }
std::string heapProfile() { return ""; }

}  // namespace gleaner::selfprofile

#endif  // !GLEANER_HAVE_GPERFTOOLS
