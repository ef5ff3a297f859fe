// Fuzzes the size text parser of the --split flag.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fsutil/size_text.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  gleaner::fuzz::Quiet();
  std::string_view text = gleaner::fuzz::Text(data, size);
  auto parsed = gleaner::fsutil::ParseSizeText(text);
  int64_t chunk = gleaner::fsutil::bytesSizeFromString(text);
  if (parsed.ok() && *parsed > 0 && chunk != *parsed) __builtin_trap();
  return 0;
}
