// Extra trusted CA certificates from a PEM file that a setting names (GLEANER_CA_FILE for HTTPS,
// GLEANER_SIGNING_CA_FILE for release signatures). The file is read as the tool reads every file
// it is pointed at: opened without waiting (a FIFO or a device would hold the reader forever),
// only when it is a regular file, and only up to a size cap. Thread-safe (keeps no state).
#pragma once

#include <openssl/types.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "base/status.h"

namespace gleaner::net {

// The most a CA bundle may hold; the system's own bundle of every public root is about 200 KiB.
inline constexpr size_t kMaxCaBundleBytes = size_t{4} << 20;

// The PEM text of the bundle `path`. Error: "can't load the CA certificates of <path>: <cause>",
// the cause "<path>: not a regular file", "<path>: more than <N> bytes" or the failure to open
// or read it.
Result<std::string> ReadCaBundle(const std::string& path);

// Adds every certificate and revocation list of `pem` (read from `path`, which the errors name)
// to `store`. Error: "can't load the CA certificates of <path>: <cause>", also when the text
// holds no certificate.
Status AddCaBundle(X509_STORE* store, std::string_view pem, const std::string& path);

// ReadCaBundle, then AddCaBundle.
Status LoadCaFile(X509_STORE* store, const std::string& path);

}  // namespace gleaner::net
