// Fuzzes the certificate facts read from DER: subject, issuer, validity and version.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "keystore/certificate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  gleaner::fuzz::Quiet();
  gleaner::keystore::ParseCertificate(gleaner::fuzz::Text(data, size));
  return 0;
}
