// Fuzzes the class-loader statistics reader and the tree it builds.
#include <cstddef>
#include <cstdint>

#include "collectors/jvm.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  gleaner::fuzz::Quiet();
  gleaner::collectors::BuildClassLoaderTree(gleaner::fuzz::Text(data, size));
  return 0;
}
