// The check of a sealed file that the sealer just wrote, without the private keys that could open
// it: its structure is read to the end (streamed, nothing held but the recipients' part) and must
// be what sealing these bytes for these recipients makes. Thread-safe (no shared state).
#pragma once

#include <cstdint>
#include <vector>

#include "base/status.h"
#include "seal/byte_stream.h"
#include "seal/recipients.h"
#include "seal/sealer.h"

namespace gleaner::seal {

// The size of the encrypted content that `cipher` makes of `plain_size` bytes: the same for GCM,
// the next multiple of 16 above it (padding always added) for CBC.
int64_t EncryptedSize(ContentCipher cipher, int64_t plain_size);

// Reads `sealed` to its end and checks that it is a CMS AuthEnvelopedData (GCM) or EnvelopedData
// (CBC) in BER/DER that OpenSSL parses, with the content type "data" encrypted with AES-256 in the
// mode of `cipher`, one recipient info for each of `recipients` (matched by issuer and serial
// number) and no other, an encrypted content of EncryptedSize(cipher, plain_size) bytes, a
// 16-byte MAC for GCM, and nothing after the structure. Returns the bytes read (the sealed file's
// size). Errors: those of EnvelopeReader, and "<what> is <found>, not <expected>", "no recipient
// info for <subject>", "<n> recipient infos for <m> recipients", "OpenSSL can't parse the
// recipients' part: <reason>".
Result<int64_t> VerifySealed(ByteSource& sealed, ContentCipher cipher, int64_t plain_size,
                             const std::vector<Recipient>& recipients);

}  // namespace gleaner::seal
