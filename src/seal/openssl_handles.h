// Owning handles for the OpenSSL objects of the sealing code, and OpenSSL's error queue as text.
// For the .cc files of this module only (the headers of its interface hold no OpenSSL type).
// Thread-safe: OpenSSL's error queue is per thread.
#pragma once

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <string_view>

namespace gleaner::seal {

template <typename T, void (*Free)(T*)>
struct OpenSSLFree {
  void operator()(T* p) const { Free(p); }
};
using BioPtr = std::unique_ptr<BIO, OpenSSLFree<BIO, BIO_free_all>>;
using CmsPtr = std::unique_ptr<CMS_ContentInfo, OpenSSLFree<CMS_ContentInfo, CMS_ContentInfo_free>>;
using X509Ptr = std::unique_ptr<X509, OpenSSLFree<X509, X509_free>>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, OpenSSLFree<EVP_PKEY, EVP_PKEY_free>>;

// The last error OpenSSL queued on this thread, as OpenSSL words it, or `fallback` when the queue
// is empty. Empties the queue.
std::string OpenSSLError(std::string_view fallback);

// A memory BIO that reads `data` (which must outlive it); null when OpenSSL is out of memory.
BioPtr ReadingBio(std::string_view data);

}  // namespace gleaner::seal
