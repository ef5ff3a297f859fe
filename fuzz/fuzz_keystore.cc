// Fuzzes the JKS keystore reader and the certificate facts of every certificate it gives.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <variant>

#include "fuzz/fuzz_support.h"
#include "keystore/certificate.h"
#include "keystore/keystore.h"

// Decodes the fuzz bytes as a JKS keystore without a password and parses every certificate it
// yields, dropping the results: only that the readers survive the input matters.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  gleaner::fuzz::Quiet();
  using namespace gleaner::keystore;
  std::istringstream in(std::string(gleaner::fuzz::Text(data, size)));
  auto store = DecodeNoPass(in);
  if (!store.ok()) return 0;
  for (const auto& [alias, entry] : *store) {
    // A private-key entry's whole chain is parsed; any other entry is read as a trusted
    // certificate.
    if (const auto* key = std::get_if<PrivateKeyEntry>(&entry)) {
      for (const auto& cert : key->CertChain) (void)ParseCertificate(cert.Content);
    } else {
      (void)ParseCertificate(std::get<TrustedCertificateEntry>(entry).Certificate.Content);
    }
  }
  return 0;
}
