// Fuzzes the release list decoder and the choice of a release for this installation.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "selfupdate/code.h"
#include "selfupdate/release.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  gleaner::fuzz::Quiet();
  using namespace gleaner::selfupdate;
  auto releases = ParseReleases(gleaner::fuzz::Text(data, size));
  if (!releases.ok()) return 0;
  Code code;
  code.Product = "gleaner";
  code.OS = "linux";
  code.Arch = "amd64";
  (void)SelectRelease(*releases, "2.7.0", code);
  for (const auto& r : *releases) {
    IsSafeReleasePath(r.Path);
    (void)SelectRelease(*releases, r.Version, code);
  }
  return 0;
}
