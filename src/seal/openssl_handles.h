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

// The certificate encoded in `der`, exactly (no byte after it); null when it is none (OpenSSL's
// error queue says why).
X509Ptr CertificateFromDer(std::string_view der);

using BioReadFunction = int (*)(BIO*, char*, size_t, size_t*);
using BioWriteFunction = int (*)(BIO*, const char*, size_t, size_t*);
using BioControlFunction = long (*)(BIO*, int, long, void*);

// A new method table for a BIO at the end of a chain (a source or a sink of the caller's, reached
// through the BIO's data pointer) with these functions (`read` or `write` may be null); null when
// OpenSSL is out of memory. Make each once and keep it: it is never freed.
BIO_METHOD* NewEndpointBioMethod(const char* name, BioReadFunction read, BioWriteFunction write,
                                 BioControlFunction control);

// The CMS structure encoded in `ber` (BER or DER); null when it is none (the queue says why).
CmsPtr CmsFromBer(std::string_view ber);

}  // namespace gleaner::seal
