// Opening a sealed bundle with a recipient's private key: the plain bytes (the zip) are handed
// out in order, decrypted as the sealed file is read, so that a bundle of any size is read in
// memory without a plain copy on disk and without holding it whole (OpenSSL's own reader loads
// the whole structure, and stops at 2 GiB). Memory stays bounded: the recipients' part is held
// (at most kMaxEnvelopeHeaderBytes), the content passes through small buffers.
//
// Trust: for a GCM bundle the bytes handed out are authenticated only when Read reports the end
// (it fails instead when the MAC does not match: altered or damaged); a reader must not act on
// what it read before that. A CBC bundle carries no authentication; Read fails at the end only
// on bad padding. One object belongs to one thread at a time.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "base/status.h"

namespace gleaner::seal {

// A private key file is refused beyond this size.
inline constexpr size_t kMaxKeyFileBytes = 256 * 1024;

class UnsealReader {
 public:
  // Opens the sealed file `sealed_path` (a regular file, a link is not followed) with the private
  // key in `key_path` (PEM, not protected by a passphrase; a regular file of at most
  // kMaxKeyFileBytes). `certificate_path` names the key's certificate, which picks the recipient
  // info at once; empty: every recipient info is tried with the key. Errors: "open sealed bundle
  // <path>: <cause>", the cause a file error, an EnvelopeReader error, "the private key <path>
  // can't be read: <reason>", "the certificate <path> can't be read: <reason>", "the key opens
  // none of the bundle's recipient infos: <reason>".
  static Result<std::unique_ptr<UnsealReader>> Open(const std::string& sealed_path,
                                                    const std::string& key_path,
                                                    const std::string& certificate_path = "");

  ~UnsealReader();
  UnsealReader(const UnsealReader&) = delete;
  UnsealReader& operator=(const UnsealReader&) = delete;

  // Reads up to `size` plain bytes into `buf`; 0 at the end, once the whole structure has been
  // read and (GCM) the content authenticated. Errors: "read sealed bundle <path>: <cause>", the
  // cause a read error, an EnvelopeReader error, "the content does not authenticate (altered or
  // damaged)" (GCM), "the content does not decrypt: <reason>" (CBC, or a key that fits no
  // recipient info when no certificate was given). After an error the reader gives only errors.
  Result<size_t> Read(char* buf, size_t size);

  struct State;  // opaque: the open file, the parsed structure and the decrypting chain

 private:
  explicit UnsealReader(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace gleaner::seal
