// The recipients of a sealed bundle: the certificates of those who may open it. Each one is read
// from a file the administrator names and checked before anything is collected, so that a bundle
// is never sealed to a certificate that cannot or should not receive it. Pure functions apart
// from the file reads; thread-safe.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"

namespace gleaner::seal {

// One checked recipient certificate. Plain value.
struct Recipient {
  std::string path;     // the file it was read from, as given
  std::string subject;  // the certificate's subject, RFC 2253 ("CN=Support,O=Ostrand,C=US")
  // SHA-256 of the certificate (DER), 64 lower-case hexadecimal digits: what
  // `openssl x509 -noout -fingerprint -sha256` shows, without the colons.
  std::string sha256;
  std::string key;                     // the key's kind and size: "RSA 3072 bits", "EC prime256v1"
  std::chrono::sys_seconds not_after;  // the end of its validity
  std::string der;                     // the certificate itself (DER)
};

// A certificate file is refused beyond this size: a certificate in PEM takes a few KiB.
inline constexpr size_t kMaxCertificateFileBytes = 256 * 1024;
// RSA keys shorter than this are refused as too weak to protect a bundle.
inline constexpr int kMinRsaBits = 2048;

// The paths of a list as the administrator gives it in one setting: split at the platform's path
// list separator (':' here), empty items dropped.
std::vector<std::string> SplitRecipientList(std::string_view list);

// Reads and checks one recipient certificate. The file must be a regular file (a link is not
// followed) of at most kMaxCertificateFileBytes holding exactly one certificate, in PEM (or DER),
// and no private key. The certificate must be valid at `now`, and its key must be able to receive
// a content key: an RSA key of at least kMinRsaBits (key transport) whose key usage, when the
// certificate states one, includes key encipherment, or an EC key (key agreement) whose key usage,
// when stated, includes key agreement; a certificate whose key or usage allows only signatures is
// refused. Error "recipient certificate <path>: <reason>", the reason one of: the file's own error
// (a link: "Too many levels of symbolic links"; "not a regular file"; "more than <n> bytes"),
// "not a certificate (...)", "holds a private key: ...", "holds more than one certificate: ...",
// "expired on <date>", "not valid before <date>", "a signing-only certificate (...)", "a
// signing-only key (<type>)", "its key usage does not allow key encipherment" (RSA), "its key
// usage does not allow key agreement" (EC), "an RSA key of <n> bits is too weak ...", "a <type>
// key cannot receive a sealed bundle ...".
Result<Recipient> LoadRecipient(const std::string& path, std::chrono::system_clock::time_point now);

// LoadRecipient for every path in order; the first refusal is returned. A certificate given twice
// (the same SHA-256) is kept once. Error "no recipient certificate given" for an empty list.
Result<std::vector<Recipient>> LoadRecipients(const std::vector<std::string>& paths,
                                              std::chrono::system_clock::time_point now);

}  // namespace gleaner::seal
