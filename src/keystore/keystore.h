// The Java keystore reader: reads a store in the JKS format without its password, giving every
// entry's alias, creation date and certificates. The password-protected private-key bytes are
// skipped and the store's integrity digest is not checked. Pure; thread-safe.
#pragma once

#include <chrono>
#include <istream>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "base/status.h"

namespace gleaner::keystore {

// Milliseconds since 1970-01-01 00:00 UTC, as the store keeps them.
using TimePoint = std::chrono::sys_time<std::chrono::milliseconds>;

struct Certificate {
  std::string Type;     // for example "X509"
  std::string Content;  // the certificate's DER encoding
};

struct PrivateKeyEntry {
  TimePoint CreationDate;
  std::string PrivKey;  // always empty: the key is protected by the password
  std::vector<Certificate> CertChain;
};

struct TrustedCertificateEntry {
  TimePoint CreationDate;
  keystore::Certificate Certificate;
};

using Entry = std::variant<PrivateKeyEntry, TrustedCertificateEntry>;

// Entries by alias; a later entry with the same alias replaces the earlier one.
using KeyStore = std::map<std::string, Entry>;

// The one error text of the reader.
inline constexpr const char* kInvalidFormat = "keystore: invalid keystore format";

// Reads a JKS store from `in`, positioned at its start. Returns the entries, or an error with
// kInvalidFormat for another store format, an unknown entry tag, an unsupported format version or
// any truncated field. A store cut short inside the certificate chain of its last entry still
// gives all its entries, that chain holding the certificates read whole. Memory stays in
// proportion to the bytes actually present, whatever lengths the store claims.
Result<KeyStore> DecodeNoPass(std::istream& in);

}  // namespace gleaner::keystore
