// A sealed bundle ("<zip>.p7m", as download --seal-to writes it) opened with a recipient's private
// key: its content, the zip, is decrypted as the sealed file is read, into memory only (no plain
// copy reaches the disk), and then read as any zip bundle. The zip is looked at only once the
// whole content was read and, for a GCM bundle, authenticated. One object belongs to one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "inspect/bundle.h"

namespace gleaner::inspect {

// The largest sealed file decrypted into memory; a larger one is refused.
inline constexpr uint64_t kMaxSealedBytes = uint64_t{4} << 30;

// True when `path` names a sealed bundle: it ends in ".p7m".
bool IsSealedName(const std::string& path);

// Opens the sealed bundle at `path` (a regular file, not through a link) with the private key at
// `key_path` (PEM, see seal::UnsealReader). Errors: "a sealed bundle needs the private key of one
// of its recipients: --key <key.pem>" when `key_path` is empty; "<path> is larger than <n> GiB,
// the most that is decrypted in memory: open it with openssl cms -decrypt first"; the opening's
// and the reading's errors (an altered bundle does not authenticate); OpenZipBundleInMemory's.
Result<std::unique_ptr<Bundle>> OpenSealedBundle(const std::string& path, const std::string& key_path,
                                                 const Limits& limits);

}  // namespace gleaner::inspect
