// The check of a release's detached signature: a CMS SignedData in DER (what
// "openssl cms -sign -binary -outform DER" makes) over the file's exact bytes. Thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "base/status.h"

namespace gleaner::selfupdate {

struct SignaturePolicy {
  std::string publisher;  // the subject organisation (O) every signer's certificate must carry
  std::string ca_file;    // trusted roots (PEM) besides the system's; empty: the system's alone
};

// Verifies `signature_der` over the content of the regular file `path` (a link is not followed).
// The signature is valid when it verifies over the bytes, every signer's certificate chains to a
// trusted root (the system's trust store plus policy.ca_file) and carries the code-signing
// extended key usage, a key usage that allows digital signatures (when it has one) and exactly
// one subject organisation, equal to policy.publisher. Returns the SHA-256 (lower-case hex) of
// the bytes verified, so that a copy can be matched against them; otherwise an error naming the
// failed condition.
Result<std::string> VerifyDetachedSignature(const std::string& path, std::string_view signature_der,
                                            const SignaturePolicy& policy);

}  // namespace gleaner::selfupdate
