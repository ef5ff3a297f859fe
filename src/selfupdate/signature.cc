/*
 * Verifies a detached CMS SignedData signature over exact bytes, then checks every signer's
 * certificate against the publisher policy. VerifyDetachedSignature builds a trust store from the
 * system's default paths plus an optional PEM file, parses the DER, runs CMS_verify in binary mode
 * over the given content, and passes each signer to checkSigner. checkSigner requires the
 * code-signing extended key usage, a key usage that allows digital signatures when the certificate
 * has one, and exactly one organisation equal to the publisher. OpenSSL objects are held by
 * unique_ptr aliases with their matching free functions, so every early return releases them.
 */
#include "selfupdate/signature.h"

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <climits>
#include <memory>

#include "net/ca_bundle.h"

namespace gleaner::selfupdate {
namespace {

// Adapts an OpenSSL free function into a unique_ptr deleter; unique_ptr calls it only for a
// non-null pointer.
template <typename T, void (*Free)(T*)>
struct freer {
  void operator()(T* p) const { Free(p); }
};
using bioPtr = std::unique_ptr<BIO, freer<BIO, BIO_free_all>>;
using cmsPtr = std::unique_ptr<CMS_ContentInfo, freer<CMS_ContentInfo, CMS_ContentInfo_free>>;
using storePtr = std::unique_ptr<X509_STORE, freer<X509_STORE, X509_STORE_free>>;

// The last error OpenSSL queued on this thread (the queue is emptied).
std::string opensslError() {
  // ERR_get_error yields the oldest error first, so the loop keeps the most recent one and drains
  // the rest, leaving nothing stale for a later call.
  unsigned long last = 0;
  while (unsigned long e = ERR_get_error()) last = e;
  if (last == 0) return "unknown error";
  char buf[256];
  ERR_error_string_n(last, buf, sizeof buf);
  return buf;
}

// The UTF-8 text of the subject's only organisation entry; an error when there is none or more.
Result<std::string> organisationOf(X509* cert) {
  X509_NAME* subject = X509_get_subject_name(cert);
  // A start of -1 searches from the first entry; the second lookup starts after `at`, so any hit
  // there is a second organisation.
  int at = X509_NAME_get_index_by_NID(subject, NID_organizationName, -1);
  if (at < 0) return Status::Error("the signer's certificate names no organisation");
  if (X509_NAME_get_index_by_NID(subject, NID_organizationName, at) >= 0)
    return Status::Error("the signer's certificate names more than one organisation");
  // ASN1_STRING_to_UTF8 allocates the buffer, which is copied into `out` and then released with
  // OPENSSL_free.
  unsigned char* utf8 = nullptr;
  int n = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, at)));
  if (n < 0) return Status::Errorf("the signer's organisation can't be read: {}", opensslError());
  std::string out(reinterpret_cast<char*>(utf8), static_cast<size_t>(n));
  OPENSSL_free(utf8);
  return out;
}

Status checkSigner(X509* cert, const SignaturePolicy& policy) {
  // Without the extended key usage extension the certificate is refused; an absent extension is
  // not read as "any usage".
  uint32_t flags = X509_get_extension_flags(cert);
  if (!(flags & EXFLAG_XKUSAGE) || !(X509_get_extended_key_usage(cert) & XKU_CODE_SIGN))
    return Status::Error("the signer's certificate is not for code signing");
  // Key usage is optional: it is checked only when the extension is present.
  if ((flags & EXFLAG_KUSAGE) && !(X509_get_key_usage(cert) & KU_DIGITAL_SIGNATURE))
    return Status::Error("the signer's certificate does not allow digital signatures");
  Result<std::string> org = organisationOf(cert);
  if (!org.ok()) return org.status();
  if (*org != policy.publisher)
    return Status::Errorf("the signer {:?} is not the publisher {:?}", *org, policy.publisher);
  return Status::Ok();
}

Result<storePtr> trustStore(const SignaturePolicy& policy) {
  storePtr store(X509_STORE_new());
  // Loads OpenSSL's default certificate locations; a store that cannot be created or loaded fails
  // the whole verification.
  if (!store || X509_STORE_set_default_paths(store.get()) != 1)
    return Status::Errorf("can't load the system's trusted certificates: {}", opensslError());
  if (!policy.ca_file.empty()) {
    if (Status loaded = net::LoadCaFile(store.get(), policy.ca_file); !loaded.ok()) return loaded;
  }
  // The chain is checked for any purpose; the code-signing usage is checked on the signer itself,
  // since the S/MIME purpose that CMS verification applies by default would refuse it.
  X509_STORE_set_purpose(store.get(), X509_PURPOSE_ANY);
  return store;
}

}  // namespace

Status VerifyDetachedSignature(std::string_view content, std::string_view signature_der,
                               const SignaturePolicy& policy) {
  // Empties this thread's error queue so that opensslError reports only failures from this call.
  ERR_clear_error();
  if (policy.publisher.empty()) return Status::Error("no publisher identity is configured");
  // BIO_new_mem_buf takes an int length, so larger inputs are refused rather than cast.
  if (content.size() > INT_MAX || signature_der.size() > INT_MAX)
    return Status::Make(Status::Kind::kTooLarge, "the signed content or its signature is too large");
  Result<storePtr> store = trustStore(policy);
  if (!store.ok()) return store.status();

  // The memory BIO reads the caller's bytes in place; the views outlive it because both end with
  // this function.
  bioPtr der(BIO_new_mem_buf(signature_der.data(), static_cast<int>(signature_der.size())));
  cmsPtr cms(der ? d2i_CMS_bio(der.get(), nullptr) : nullptr);
  if (!cms) return Status::Errorf("the signature is not a CMS structure in DER: {}", opensslError());
  // Rejects other CMS content types, such as enveloped data, that d2i_CMS_bio would also accept.
  if (OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed)
    return Status::Error("the signature is not a CMS SignedData");

  bioPtr data(BIO_new_mem_buf(content.data(), static_cast<int>(content.size())));
  if (!data) return Status::Errorf("can't read the signed content: {}", opensslError());
  // CMS_BINARY stops MIME line-ending translation, so the digest is taken over the bytes exactly
  // as given; the signer's certificate must come from the CMS structure itself.
  if (CMS_verify(cms.get(), nullptr, store->get(), data.get(), nullptr, CMS_BINARY) != 1)
    return Status::Errorf("the signature does not verify: {}", opensslError());

  // The stack is freed but not its certificates, which stay owned by the CMS structure.
  STACK_OF(X509)* signers = CMS_get0_signers(cms.get());
  if (signers == nullptr || sk_X509_num(signers) == 0) return Status::Error("the signature has no signer");
  Status checked = Status::Ok();
  // Stops at the first signer that fails, and that signer's error is the result.
  for (int i = 0; i < sk_X509_num(signers) && checked.ok(); i++)
    checked = checkSigner(sk_X509_value(signers, i), policy);
  sk_X509_free(signers);
  return checked;
}

}  // namespace gleaner::selfupdate
