/*
 * Decodes the JKS layout. The header holds a magic number, a format version and an entry count.
 * Each entry then holds a tag and an alias, followed by either a private-key body (creation time,
 * skipped key bytes and a certificate chain) or a trusted-certificate body (creation time and one
 * certificate). reader turns every short read into a missing value, each parser returns nullopt on
 * failure, and DecodeNoPass maps that to kInvalidFormat. The header's version decides how each
 * certificate's type is read.
 */
#include "keystore/keystore.h"

#include <cstdint>
#include <optional>

namespace gleaner::keystore {
namespace {

constexpr uint32_t kMagic = 0xFEEDFEED;
constexpr uint32_t kTagPrivateKey = 1;
constexpr uint32_t kTagTrustedCertificate = 2;
// Size of the stack buffer; lengths from the stream are consumed in pieces of at most this many
// bytes.
constexpr size_t kBlock = 1024;

// Reads big-endian fields from the stream. Every short read or read error makes the reader fail;
// lengths are never trusted for an allocation: bytes are gathered block by block as they arrive.
class reader {
 public:
  explicit reader(std::istream& in) : in_(in) {}

  // On a short read, out keeps the bytes that did arrive; every caller discards the value when
  // this returns false.
  bool readBytes(size_t n, std::string* out) {
    out->clear();
    char block[kBlock];
    while (n > 0) {
      // For example, n of 2500 reads 1024, then 1024, then 452 bytes.
      size_t want = n < kBlock ? n : kBlock;
      in_.read(block, static_cast<std::streamsize>(want));
      size_t got = static_cast<size_t>(in_.gcount());
      out->append(block, got);
      if (got != want) return false;
      n -= got;
    }
    return true;
  }

  // Works like readBytes but keeps nothing, so a large key length costs no memory.
  bool skipBytes(size_t n) {
    char block[kBlock];
    while (n > 0) {
      size_t want = n < kBlock ? n : kBlock;
      in_.read(block, static_cast<std::streamsize>(want));
      if (static_cast<size_t>(in_.gcount()) != want) return false;
      n -= want;
    }
    return true;
  }

  template <typename T>
  std::optional<T> readUint() {
    unsigned char buf[sizeof(T)];
    in_.read(reinterpret_cast<char*>(buf), sizeof(T));
    if (static_cast<size_t>(in_.gcount()) != sizeof(T)) return std::nullopt;
    T v = 0;
    // Big-endian: the bytes 00 00 01 02 give 258.
    for (unsigned char b : buf) v = static_cast<T>((v << 8) | b);
    return v;
  }

  std::optional<std::string> readText() {
    // The 16-bit length prefix limits a text to 65535 bytes, which are kept as they are.
    auto len = readUint<uint16_t>();
    if (!len) return std::nullopt;
    std::string s;
    if (!readBytes(*len, &s)) return std::nullopt;
    return s;
  }

  std::optional<TimePoint> readTime() {
    auto ms = readUint<uint64_t>();
    if (!ms) return std::nullopt;
    // The unsigned value is reinterpreted as signed, so a value above INT64_MAX becomes a time
    // before 1970.
    return TimePoint(std::chrono::milliseconds(static_cast<int64_t>(*ms)));
  }

 private:
  std::istream& in_;
};

std::optional<Certificate> readCertificate(reader& r, uint32_t version) {
  Certificate cert;
  // Version 1 stores no type and X509 is assumed, version 2 stores the type as text before each
  // certificate, and any other version fails.
  if (version == 1) {
    cert.Type = "X509";
  } else if (version == 2) {
    auto type = r.readText();
    if (!type) return std::nullopt;
    cert.Type = std::move(*type);
  } else {
    return std::nullopt;
  }
  auto len = r.readUint<uint32_t>();
  if (!len || !r.readBytes(*len, &cert.Content)) return std::nullopt;
  return cert;
}

std::optional<PrivateKeyEntry> readPrivateKeyEntry(reader& r, uint32_t version) {
  PrivateKeyEntry e;
  auto created = r.readTime();
  if (!created) return std::nullopt;
  e.CreationDate = *created;
  auto key_len = r.readUint<uint32_t>();
  // The key bytes are protected by the password and are only skipped, so PrivKey stays empty.
  if (!key_len || !r.skipBytes(*key_len)) return std::nullopt;
  auto count = r.readUint<uint32_t>();
  if (!count) return std::nullopt;
  for (uint32_t i = 0; i < *count; i++) {
    auto cert = readCertificate(r, version);
    // A certificate that cannot be read is left out of the chain. Every failure here is either the
    // end of the stream or an unsupported version, so the certificates after it cannot be read
    // either; stopping now keeps an absurd count from spinning.
    if (!cert) break;
    e.CertChain.push_back(std::move(*cert));
  }
  return e;
}

std::optional<TrustedCertificateEntry> readTrustedCertificateEntry(reader& r, uint32_t version) {
  TrustedCertificateEntry e;
  auto created = r.readTime();
  if (!created) return std::nullopt;
  e.CreationDate = *created;
  auto cert = readCertificate(r, version);
  if (!cert) return std::nullopt;
  e.Certificate = std::move(*cert);
  return e;
}

}  // namespace

Result<KeyStore> DecodeNoPass(std::istream& in) {
  const Status invalid = Status::Error(kInvalidFormat);
  reader r(in);
  auto magic = r.readUint<uint32_t>();
  // A wrong magic number fails at once, before anything else is read.
  if (!magic || *magic != kMagic) return invalid;
  auto version = r.readUint<uint32_t>();
  auto count = r.readUint<uint32_t>();
  if (!version || !count) return invalid;

  KeyStore store;
  // The count is not checked in advance: each pass reads at least a tag, so a count larger than
  // the data ends at the first failed read.
  for (uint32_t i = 0; i < *count; i++) {
    auto tag = r.readUint<uint32_t>();
    if (!tag) return invalid;
    auto alias = r.readText();
    if (!alias) return invalid;
    if (*tag == kTagPrivateKey) {
      auto e = readPrivateKeyEntry(r, *version);
      if (!e) return invalid;
      store.insert_or_assign(std::move(*alias), std::move(*e));
    } else if (*tag == kTagTrustedCertificate) {
      auto e = readTrustedCertificateEntry(r, *version);
      if (!e) return invalid;
      store.insert_or_assign(std::move(*alias), std::move(*e));
    } else {
      return invalid;
    }
  }
  return store;
}

}  // namespace gleaner::keystore
