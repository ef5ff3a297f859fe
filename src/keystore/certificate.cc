/*
 * Turns one DER-encoded certificate into CertificateInfo with OpenSSL. d2i_X509 parses the bytes,
 * nameText renders the subject and issuer through a memory BIO, and timeOf converts each validity
 * bound to whole seconds. Failures report OpenSSL's earliest queued error when there is one, or
 * else a fixed fallback text.
 */
#include "keystore/certificate.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/x509.h>

#include <memory>

namespace gleaner::keystore {
namespace {

std::string openSSLError(const char* fallback) {
  // ERR_get_error takes the earliest queued error, and the rest of the queue is cleared so that it
  // cannot surface in a later call.
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return fallback;
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return buf;
}

std::string nameText(const X509_NAME* name) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
  if (!bio) return "";
  // RFC 2253 form, but UTF-8 kept as it is instead of escaped byte by byte.
  X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
  char* data = nullptr;
  long len = BIO_get_mem_data(bio.get(), &data);
  // A BIO that could not be made, or a name that prints nothing, gives an empty string.
  return len > 0 ? std::string(data, static_cast<size_t>(len)) : "";
}

bool timeOf(const ASN1_TIME* t, std::chrono::sys_seconds* out) {
  std::tm tm{};
  if (t == nullptr || ASN1_TIME_to_tm(t, &tm) != 1) return false;
  using namespace std::chrono;
  // tm counts years from 1900 and months from 0, so tm_year 100 and tm_mon 0 become year 2000,
  // month 1.
  year_month_day ymd{year(tm.tm_year + 1900), month(static_cast<unsigned>(tm.tm_mon + 1)),
                     day(static_cast<unsigned>(tm.tm_mday))};
  // Rejects a day that lies past the end of its month.
  if (!ymd.ok()) return false;
  *out = sys_days(ymd) + hours(tm.tm_hour) + minutes(tm.tm_min) + seconds(tm.tm_sec);
  return true;
}

}  // namespace

Result<CertificateInfo> ParseCertificate(std::string_view der) {
  // The queue is emptied first so that openSSLError reports only an error from this parse.
  ERR_clear_error();
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  const auto* end = p + der.size();
  std::unique_ptr<X509, decltype(&X509_free)> cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())),
                                                   &X509_free);
  if (!cert) return Status::Error(openSSLError("x509: malformed certificate"));
  // d2i_X509 moves p past the bytes it used, so any byte left over means more than one encoding
  // was passed.
  if (p != end) return Status::Error("x509: trailing data");
  CertificateInfo info;
  info.Subject = nameText(X509_get_subject_name(cert.get()));
  info.Issuer = nameText(X509_get_issuer_name(cert.get()));
  if (!timeOf(X509_get0_notBefore(cert.get()), &info.NotBefore) ||
      !timeOf(X509_get0_notAfter(cert.get()), &info.NotAfter)) {
    return Status::Error(openSSLError("x509: malformed validity"));
  }
  // X509_get_version gives the zero-based field value, so 2 becomes 3.
  info.Version = static_cast<int>(X509_get_version(cert.get())) + 1;
  return info;
}

}  // namespace gleaner::keystore
