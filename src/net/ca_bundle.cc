/*
 * Loads extra CA certificates in two steps that can run at different times. ReadCaBundle reads the
 * file's text through the capped reader for regular files, and AddCaBundle parses that PEM text
 * into an OpenSSL store. LoadCaFile runs both in turn, and loadError wraps every error so that it
 * names the path.
 */
#include "net/ca_bundle.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>

#include "platform/files.h"

namespace gleaner::net {
namespace {

Status loadError(const std::string& path, std::string_view cause) {
  return Status::Errorf("can't load the CA certificates of {}: {}", path, cause);
}

std::string lastOpenSSLError() {
  // This text is kept when OpenSSL has queued no error; otherwise the newest error replaces it,
  // and the whole queue is then cleared.
  char text[256] = "no certificate in the file";
  if (unsigned long code = ERR_peek_last_error(); code != 0) ERR_error_string_n(code, text, sizeof text);
  ERR_clear_error();
  return text;
}

}  // namespace

Result<std::string> ReadCaBundle(const std::string& path) {
  // The administrator named the file: a link to it is followed, anything but a regular file is not.
  Result<std::string> pem =
      platform::ReadSmallRegularFile(path, kMaxCaBundleBytes, platform::LastLink::kFollow);
  if (!pem.ok()) return loadError(path, pem.status().message());
  return pem;
}

Status AddCaBundle(X509_STORE* store, std::string_view pem, const std::string& path) {
  // The BIO reads pem's bytes where they lie, so pem must outlive it.
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())),
                                                &BIO_free);
  if (!bio || store == nullptr) return loadError(path, "out of memory");
  // The deleter frees each X509_INFO together with the stack.
  std::unique_ptr<STACK_OF(X509_INFO), void (*)(STACK_OF(X509_INFO)*)> infos(
      PEM_X509_INFO_read_bio(bio.get(), nullptr, nullptr, nullptr),
      [](STACK_OF(X509_INFO) * s) { sk_X509_INFO_pop_free(s, X509_INFO_free); });
  if (!infos) return loadError(path, lastOpenSSLError());
  int added = 0;
  for (int i = 0; i < sk_X509_INFO_num(infos.get()); ++i) {
    const X509_INFO* info = sk_X509_INFO_value(infos.get(), i);
    if (info->x509 != nullptr) {
      // Stops at the first certificate the store rejects; certificates added before it stay in the
      // store.
      if (X509_STORE_add_cert(store, info->x509) != 1) return loadError(path, lastOpenSSLError());
      ++added;
    }
    // A revocation list is added but does not count toward added.
    if (info->crl != nullptr && X509_STORE_add_crl(store, info->crl) != 1)
      return loadError(path, lastOpenSSLError());
  }
  // For a file holding only revocation lists, those lists are already in the store, yet the call
  // still fails.
  if (added == 0) return loadError(path, "no certificate in the file");
  return Status::Ok();
}

Status LoadCaFile(X509_STORE* store, const std::string& path) {
  Result<std::string> pem = ReadCaBundle(path);
  if (!pem.ok()) return pem.status();
  return AddCaBundle(store, *pem, path);
}

}  // namespace gleaner::net
