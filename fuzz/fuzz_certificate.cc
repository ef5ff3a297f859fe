// Fuzzes the certificate facts read from DER: subject, issuer, validity and version.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "keystore/certificate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  gleaner::fuzz::Quiet();
  // Only that the reader survives matters here, not what it makes of the bytes.
  (void)gleaner::keystore::ParseCertificate(gleaner::fuzz::Text(data, size));
  return 0;
}
