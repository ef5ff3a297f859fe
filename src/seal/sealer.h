// Sealing a bundle: the zip is encrypted into a CMS enveloped structure (DER, with the content in
// BER chunks as streaming writes it) that only the holders of the recipients' private keys can
// open, with a stock `openssl cms -decrypt -inform DER ...` or with UnsealReader. Content
// encryption is AES-256-GCM (AuthEnvelopedData, RFC 5083: the bundle is authenticated as well as
// hidden) unless the caller asks for AES-256-CBC (EnvelopedData, for an OpenSSL older than 3.0 at
// the receiving end). The content key reaches each recipient in a recipient info of its own: RSA
// keys by key transport (RSAES-OAEP with SHA-256), EC keys by key agreement (ECDH with an
// ephemeral key, X9.63 KDF with SHA-256, AES key wrap). The data is streamed: memory does not grow
// with the bundle. Thread-safe (no shared state); two calls must not seal the same file.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "base/status.h"
#include "seal/byte_stream.h"
#include "seal/recipients.h"

namespace gleaner::seal {

enum class ContentCipher { kAes256Gcm, kAes256Cbc };

// The name of a sealed file: the plain file's name with ".p7m" added.
inline constexpr std::string_view kSealedSuffix = ".p7m";
// AES-GCM protects at most 2^39 - 256 bits under one key and nonce: a larger bundle is refused.
inline constexpr int64_t kMaxGcmPlainBytes = (int64_t{1} << 36) - 32;
// The plain file is read, and the sealed file written, in blocks of this size: small enough that
// the bytes just encrypted are still in the processor's cache when the system copies them
// (blocks of 1 MiB made sealing twice as slow as `openssl cms`, whose blocks are 4 KiB).
inline constexpr size_t kSealBlockSize = 64 << 10;

struct SealOptions {
  ContentCipher cipher = ContentCipher::kAes256Gcm;
  // Sealing stops early, with an error of kind kInterrupted, once a stop is requested.
  std::stop_token stop;
  // Wraps the writer of the sealed file, for tests that make a write fail as a full disk does;
  // empty: the file is written directly.
  std::function<std::unique_ptr<ByteSink>(ByteSink& file)> wrap_output;
};

struct SealedFile {
  std::string path;        // the sealed file: the plain path with ".p7m"
  int64_t plain_size = 0;  // bytes sealed
  int64_t size = 0;        // bytes of the sealed file
};

// Encrypts everything `plain` gives for `recipients` into `out` as described above. `plain_size`
// is the number of bytes `plain` is expected to give. Returns the number of bytes written.
// Errors: the source's or sink's own, "the file is empty: nothing to seal" (plain_size 0), "the
// input gave <n> bytes, not <m>", "the bundle of <n>
// bytes is larger than AES-GCM can seal", "no recipient", OpenSSL's reason for a refused
// recipient or a failed encryption, "sealing interrupted" (kInterrupted). REQUIRES: every
// recipient checked by LoadRecipient.
Result<int64_t> SealStream(ByteSource& plain, int64_t plain_size, ByteSink& out,
                           const std::vector<Recipient>& recipients, const SealOptions& options);

// Seals the regular file `plain_path` (a link is not followed) into `plain_path` + ".p7m", mode
// 0600, replacing a file of that name. The sealed bytes go to a temporary file beside it, which is
// then read back and verified (VerifySealed: a CMS structure of the expected type, for these
// recipients, whose encrypted content has the size the plain file gives) before it takes the
// sealed file's name; on any failure nothing is left under either name and the plain file is
// untouched. Error: "seal <plain_path>: <cause>".
Result<SealedFile> SealFile(const std::string& plain_path, const std::vector<Recipient>& recipients,
                            const SealOptions& options = {});

}  // namespace gleaner::seal
