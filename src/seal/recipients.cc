/*
 * Loads each recipient's certificate from a file and checks that it can receive a content key. The
 * file is read under a size cap and reduced to exactly one DER certificate by certificateOf. That
 * DER is parsed by OpenSSL and by keystore::ParseCertificate, then checked for validity at `now`
 * and for a key type and usage that allow encryption or key agreement. The resulting Recipient
 * records the path, subject, key description, expiry and SHA-256 of the DER, which LoadRecipients
 * uses to drop duplicates. Each failure is reported with the file's path in front.
 */
#include "seal/recipients.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <algorithm>

#include "base/sha256.h"
#include "base/strings.h"
#include "base/time_format.h"
#include "keystore/certificate.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "seal/openssl_handles.h"

namespace gleaner::seal {
namespace {

// The PEM blocks of a certificate file, sorted by what they hold.
struct PemContent {
  std::vector<std::string> certificates;  // DER
  std::vector<std::string> others;        // the names of blocks that are no certificate
  bool private_key = false;
};

// Reads PEM blocks until PEM_read_bio fails and sorts each by its name. The decoded bytes are
// wiped as they are freed, so a private key's bytes do not stay in memory; only the flag that one
// was seen remains.
PemContent readPemBlocks(std::string_view text) {
  PemContent content;
  BioPtr bio = ReadingBio(text);
  if (!bio) return content;
  while (true) {
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long len = 0;
    if (PEM_read_bio(bio.get(), &name, &header, &data, &len) != 1) break;
    std::string_view kind(name);
    // Both the current and the older certificate block names count as certificates.
    if (kind == PEM_STRING_X509 || kind == PEM_STRING_X509_OLD) {
      content.certificates.emplace_back(reinterpret_cast<char*>(data), static_cast<size_t>(len));
    } else if (strings::Contains(kind, "PRIVATE KEY")) {
      content.private_key = true;
    } else {
      content.others.emplace_back(kind);
    }
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_clear_free(data, static_cast<size_t>(len));
  }
  ERR_clear_error();  // the end of the text reads as "no start line"
  return content;
}

// The one certificate of the file's text, in DER.
Result<std::string> certificateOf(std::string& text) {
  PemContent pem = readPemBlocks(text);
  bool looks_pem = strings::Contains(text, "-----BEGIN ");
  // The copy is made before the wipe below. For PEM text it stays empty.
  std::string der = looks_pem ? "" : text;  // without PEM, the file may be the certificate in DER
  // A private key must not travel with a recipient's certificate; the text is wiped either way.
  OPENSSL_cleanse(text.data(), text.size());
  if (pem.private_key)
    return Status::Error(
        "holds a private key: give the certificate alone (the key stays with whoever opens the bundle)");
  if (pem.certificates.size() > 1)
    return Status::Error(
        "holds more than one certificate: give each recipient's certificate in a file of its own");
  if (pem.certificates.size() == 1) return pem.certificates.front();
  if (!pem.others.empty()) return Status::Errorf("not a certificate (it holds a {})", pem.others.front());
  if (looks_pem) return Status::Error("not a certificate (no PEM certificate block can be read)");
  X509Ptr cert = CertificateFromDer(der);
  // Errors queued by the DER attempt are cleared; the message below does not use them.
  ERR_clear_error();
  if (cert) return der;
  OPENSSL_cleanse(der.data(), der.size());  // it may be a key in DER
  return Status::Error("not a certificate (neither PEM nor DER)");
}

// Parses again to get the X509 handle that checkKey needs. When the result is null and the queue
// is empty, the cause is bytes after the certificate, hence that fallback text.
Result<X509Ptr> parseDer(const std::string& der) {
  X509Ptr cert = CertificateFromDer(der);
  if (!cert) return Status::Errorf("not a certificate ({})", OpenSSLError("bytes follow it"));
  return cert;
}

std::string utcDate(std::chrono::sys_seconds t) { return timefmt::DateTimeZoneUTC(t); }

// Both bounds are inclusive: a `now` equal to NotBefore or NotAfter passes.
Status checkValidity(const keystore::CertificateInfo& info, std::chrono::system_clock::time_point now) {
  if (now < info.NotBefore) return Status::Errorf("not valid before {}", utcDate(info.NotBefore));
  if (now > info.NotAfter) return Status::Errorf("expired on {}", utcDate(info.NotAfter));
  return Status::Ok();
}

// A certificate whose stated usages are all about signing: its key must not receive content keys.
Status checkStatedUsage(X509* cert) {
  // Refuses only what the certificate itself restricts to signing. Example: a key usage of
  // digitalSignature alone is refused, while digitalSignature with keyEncipherment passes on to
  // checkKey, and with no key-usage extension this test passes. The extended key usage is judged
  // the same way: codeSigning alone is refused, while codeSigning with emailProtection passes.
  uint32_t flags = X509_get_extension_flags(cert);
  constexpr uint32_t kSigningUsages =
      KU_DIGITAL_SIGNATURE | KU_NON_REPUDIATION | KU_KEY_CERT_SIGN | KU_CRL_SIGN;
  if ((flags & EXFLAG_KUSAGE) && (X509_get_key_usage(cert) & ~kSigningUsages) == 0)
    return Status::Error("a signing-only certificate (its key usage allows only signatures)");
  constexpr uint32_t kSigningPurposes = XKU_CODE_SIGN | XKU_OCSP_SIGN | XKU_TIMESTAMP | XKU_DVCS;
  uint32_t purposes = (flags & EXFLAG_XKUSAGE) ? X509_get_extended_key_usage(cert) : 0;
  // Purposes OpenSSL does not know leave no bit: only known signing purposes alone are refused.
  if (purposes != 0 && (purposes & ~kSigningPurposes) == 0)
    return Status::Error(
        "a signing-only certificate (its extended key usage allows only code signing, time stamping or "
        "OCSP signing)");
  return Status::Ok();
}

// A certificate without a key-usage extension allows every usage. With one, at least one bit of
// `usage` must be set.
bool usageAllows(X509* cert, uint32_t usage) {
  return !(X509_get_extension_flags(cert) & EXFLAG_KUSAGE) || (X509_get_key_usage(cert) & usage);
}

// Checks that the key can receive a content key, and says what it is ("RSA 3072 bits").
Result<std::string> checkKey(X509* cert) {
  // The stated-usage check runs before the key type, so a signing-only certificate is refused with
  // that reason whatever its key. RSA keys need enough bits and key encipherment, and EC keys need
  // key agreement. The listed signature-only algorithms, and any other type, are refused by name.
  EVP_PKEY* key = X509_get0_pubkey(cert);
  if (key == nullptr) return Status::Errorf("its public key cannot be read ({})", OpenSSLError("unknown"));
  Status stated = checkStatedUsage(cert);
  if (!stated.ok()) return stated;
  switch (EVP_PKEY_get_base_id(key)) {
    case EVP_PKEY_RSA: {
      int bits = EVP_PKEY_get_bits(key);
      if (bits < kMinRsaBits)
        return Status::Errorf("an RSA key of {} bits is too weak (at least {} bits)", bits, kMinRsaBits);
      if (!usageAllows(cert, KU_KEY_ENCIPHERMENT))
        return Status::Error("its key usage does not allow key encipherment");
      return fmt::format("RSA {} bits", bits);
    }
    case EVP_PKEY_EC: {
      if (!usageAllows(cert, KU_KEY_AGREEMENT))
        return Status::Error("its key usage does not allow key agreement");
      char group[80] = "";
      size_t len = 0;
      EVP_PKEY_get_group_name(key, group, sizeof group, &len);
      return fmt::format("EC {}", group);
    }
    case EVP_PKEY_ED25519:
    case EVP_PKEY_ED448:
    case EVP_PKEY_DSA:
    case EVP_PKEY_RSA_PSS:
      return Status::Errorf("a signing-only key ({})", EVP_PKEY_get0_type_name(key));
    default: {
      const char* type = EVP_PKEY_get0_type_name(key);
      return Status::Errorf("a {} key cannot receive a sealed bundle (RSA or EC keys only)",
                            type != nullptr ? type : "unknown");
    }
  }
}

// Clears the error queue first, so OpenSSLError in the later steps reports only this certificate's
// errors. The DER must be accepted by both OpenSSL, for the key, and keystore::ParseCertificate,
// for the subject and dates. The DER is moved into the Recipient last, after its fingerprint has
// been taken.
Result<Recipient> loadRecipient(const std::string& path, std::chrono::system_clock::time_point now) {
  Result<std::string> text = platform::ReadSmallRegularFile(path, kMaxCertificateFileBytes);
  if (!text.ok()) return text.status();
  ERR_clear_error();
  Result<std::string> der = certificateOf(*text);
  if (!der.ok()) return der.status();
  Result<X509Ptr> cert = parseDer(*der);
  if (!cert.ok()) return cert.status();
  Result<keystore::CertificateInfo> info = keystore::ParseCertificate(*der);
  if (!info.ok()) return Status::Errorf("not a certificate ({})", info.status().message());
  if (Status valid = checkValidity(*info, now); !valid.ok()) return valid;
  Result<std::string> key = checkKey(cert->get());
  if (!key.ok()) return key.status();
  Recipient r;
  r.path = path;
  r.subject = info->Subject;
  r.sha256 = Sha256::Hex(*der);
  r.key = std::move(*key);
  r.not_after = info->NotAfter;
  r.der = std::move(*der);
  return r;
}

}  // namespace

// Splits on the platform's path-list separator and drops empty entries. With ':' as the separator,
// "a.pem::b.pem:" gives two paths, and an empty list gives none, which LoadRecipients refuses.
std::vector<std::string> SplitRecipientList(std::string_view list) {
  std::vector<std::string> paths = strings::Split(list, std::string(1, platform::PathListSeparator()));
  std::erase_if(paths, [](const std::string& p) { return p.empty(); });
  return paths;
}

// Puts the path in front of each error from loadRecipient, so that in a list of files the failing
// one is named.
Result<Recipient> LoadRecipient(const std::string& path, std::chrono::system_clock::time_point now) {
  Result<Recipient> r = loadRecipient(path, now);
  if (!r.ok()) return r.status().Wrap("recipient certificate " + path);
  return r;
}

// Stops at the first certificate that fails. After loading, a certificate whose DER has the same
// SHA-256 as an earlier one is dropped, so the same certificate given in two files counts once and
// the list keeps its given order.
Result<std::vector<Recipient>> LoadRecipients(const std::vector<std::string>& paths,
                                              std::chrono::system_clock::time_point now) {
  if (paths.empty()) return Status::Error("no recipient certificate given");
  std::vector<Recipient> recipients;
  for (const std::string& path : paths) {
    Result<Recipient> r = LoadRecipient(path, now);
    if (!r.ok()) return r.status();
    bool known = std::any_of(recipients.begin(), recipients.end(),
                             [&](const Recipient& other) { return other.sha256 == r->sha256; });
    if (!known) recipients.push_back(std::move(*r));
  }
  return recipients;
}

}  // namespace gleaner::seal
