// Fuzzes the catalogue answer decoder and the version comparisons of the asset it gives.
#include <cstddef>
#include <cstdint>

#include "catalogue/asset.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  gleaner::fuzz::Quiet();
  using namespace gleaner::catalogue;
  std::string_view text = gleaner::fuzz::Text(data, size);
  ParseRFC3339(text);
  auto asset = ParseAsset(text);
  if (!asset.ok()) return 0;
  asset->Compare(asset->MinorVersion);
  asset->Compare("4.3.0");
  asset->IsValidVersion(asset->Version);
  asset->IsValidVersion(asset->MinorVersion);
  return 0;
}
