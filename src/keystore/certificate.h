// The facts the tool reports about an X.509 certificate: subject and issuer names in their RFC 2253
// text form, the validity period and the version. Parsed with OpenSSL; thread-safe.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/status.h"

namespace gleaner::keystore {

struct CertificateInfo {
  std::string Subject;  // RFC 2253, most specific part first: "CN=agent,O=Ostrand,C=US"
  std::string Issuer;
  std::chrono::sys_seconds NotBefore;  // seconds keep dates up to year 9999 in range
  std::chrono::sys_seconds NotAfter;
  int Version = 0;  // 3 for a version 3 certificate
};

// Parses one DER-encoded certificate. Fails with OpenSSL's message when the bytes are not a
// certificate, or with "x509: trailing data" when bytes follow it.
Result<CertificateInfo> ParseCertificate(std::string_view der);

}  // namespace gleaner::keystore
