// Fuzzes the CPU snapshot reader: the total, the per-thread shares and the thread-dump section.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "threaddump/cpu_snapshot.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  gleaner::fuzz::Quiet();
  gleaner::threaddump::ReadCPUSnapshotText(gleaner::fuzz::Text(data, size));
  return 0;
}
