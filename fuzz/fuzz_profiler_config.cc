// Fuzzes the profiler configuration reader (a JSON file) and its writing back.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "profiler/profiler_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  gleaner::fuzz::Quiet();
  auto path = gleaner::fuzz::WriteScratch("profiler.json", gleaner::fuzz::Text(data, size));
  gleaner::profiler::ProfilerConfig config = gleaner::profiler::DefaultConfig();
  if (!config.Read(path.string()).ok()) return 0;
  config.ToJSON();
  return 0;
}
