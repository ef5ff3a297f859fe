/*
 * Wraps OpenSSL's C calls as owning handles and strings: memory BIOs over the caller's bytes, DER
 * and BER decoding that gives null on failure, endpoint BIO method tables, and error text taken
 * from the thread's queue.
 */
#include "seal/openssl_handles.h"

#include <openssl/err.h>

#include <climits>

namespace gleaner::seal {

std::string OpenSSLError(std::string_view fallback) {
  unsigned long last = 0;
  while (unsigned long e = ERR_get_error()) last = e;
  if (last == 0) return std::string(fallback);
  char buf[256];
  ERR_error_string_n(last, buf, sizeof buf);
  return buf;
}

BioPtr ReadingBio(std::string_view data) {
  // BIO_new_mem_buf takes an int length, so larger data gets no BIO.
  if (data.size() > INT_MAX) return nullptr;
  return BioPtr(BIO_new_mem_buf(data.data(), static_cast<int>(data.size())));
}

BIO_METHOD* NewEndpointBioMethod(const char* name, BioReadFunction read, BioWriteFunction write,
                                 BioControlFunction control) {
  BIO_METHOD* m = BIO_meth_new(BIO_TYPE_SOURCE_SINK | BIO_get_new_index(), name);
  if (m == nullptr) return nullptr;
  if (read != nullptr) BIO_meth_set_read_ex(m, read);
  if (write != nullptr) BIO_meth_set_write_ex(m, write);
  BIO_meth_set_ctrl(m, control);
  // Marks each new BIO initialised, which OpenSSL requires before it reads or writes through it.
  BIO_meth_set_create(m, [](BIO* bio) {
    BIO_set_init(bio, 1);
    return 1;
  });
  return m;
}

X509Ptr CertificateFromDer(std::string_view der) {
  const auto* start = reinterpret_cast<const unsigned char*>(der.data());
  const unsigned char* p = start;
  X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  // d2i_X509 advances p past what it decoded, so trailing bytes leave p short of the end.
  if (cert && p != start + der.size()) return nullptr;
  return cert;
}

CmsPtr CmsFromBer(std::string_view ber) {
  BioPtr bio = ReadingBio(ber);
  return CmsPtr(bio ? d2i_CMS_bio(bio.get(), nullptr) : nullptr);
}

}  // namespace gleaner::seal
