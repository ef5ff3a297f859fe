// Fuzzes the snapshot index reader and the report built from it. The input is a profile folder:
// its parts, cut at "@@\n", are the index "snapshots.txt" and then the files "f1", "f2", ... that
// the index lines may name.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "fuzz/fuzz_support.h"
#include "platform/env.h"
#include "profiler/profiler.h"
#include "profiler/profiler_options.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  gleaner::fuzz::Quiet();
  using namespace gleaner::profiler;
  static const gleaner::platform::RealEnv real;
  auto parts = gleaner::fuzz::Parts(gleaner::fuzz::Text(data, size), "@@\n");
  if (parts.size() > 9) return 0;
  std::filesystem::path folder = gleaner::fuzz::Scratch() / "profile";
  std::filesystem::remove_all(folder);
  auto index = gleaner::fuzz::WriteScratch("profile/snapshots.txt", parts[0]);
  for (size_t i = 1; i < parts.size(); ++i) {
    gleaner::fuzz::WriteScratch("profile/f" + std::to_string(i), parts[i]);
  }
  Profiler profiler =
      Profiler::New(real.env(), folder.string(), std::nullopt, {WithSnapshotPath(index.string())});
  (void)profiler.BuildReport();
  return 0;
}
