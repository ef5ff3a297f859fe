// The check of a detached signature of the publisher: a CMS SignedData in DER (what
// "openssl cms -sign -binary -outform DER" makes) over exact bytes, such as a release statement.
// Thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "base/status.h"

namespace gleaner::selfupdate {

struct SignaturePolicy {
  std::string publisher;  // the subject organisation (O) every signer's certificate must carry
  std::string ca_file;    // trusted roots (PEM) besides the system's; empty: the system's alone
};

// Verifies `signature_der` over `content`. The signature is valid when it verifies over the bytes,
// every signer's certificate chains to a trusted root (the system's trust store plus
// policy.ca_file) and carries the code-signing extended key usage, a key usage that allows
// digital signatures (when it has one) and exactly one subject organisation, equal to
// policy.publisher. Returns ok, or an error naming the failed condition.
Status VerifyDetachedSignature(std::string_view content, std::string_view signature_der,
                               const SignaturePolicy& policy);

}  // namespace gleaner::selfupdate
