/*
 * Computes SHA-256 digests through OpenSSL's EVP interface. Each Sha256 owns one digest context:
 * the constructor and Reset initialise it, Update feeds it, and HexDigest finishes it and turns
 * the raw bytes into lower-case hexadecimal. Every object shares one algorithm handle, fetched at
 * first use and kept in a function-local static.
 */
#include "base/sha256.h"

#include <openssl/evp.h>

namespace gleaner {
namespace {

// The algorithm fetched once per process: a fetch by name on every Init costs more than hashing a
// short input.
const EVP_MD* sha256Algorithm() {
  static const EVP_MD* md = [] {
    EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    // When the fetch by name fails, the built-in SHA-256 object is used instead, so the handle is
    // not null in either case.
    return fetched ? static_cast<const EVP_MD*>(fetched) : EVP_sha256();
  }();
  return md;
}

}  // namespace

struct Sha256::Ctx {
  EVP_MD_CTX* md = nullptr;
  ~Ctx() { EVP_MD_CTX_free(md); }
};

Sha256::Sha256() : ctx_(std::make_unique<Ctx>()) {
  ctx_->md = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx_->md, sha256Algorithm(), nullptr);
}

Sha256::~Sha256() = default;

void Sha256::Reset() { EVP_DigestInit_ex(ctx_->md, sha256Algorithm(), nullptr); }

void Sha256::Update(std::string_view data) { EVP_DigestUpdate(ctx_->md, data.data(), data.size()); }

std::string Sha256::HexDigest() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx_->md, digest, &len);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(len * 2, '\0');
  for (unsigned int i = 0; i < len; ++i) {
    // Each byte gives two digits, high nibble first: the byte 0x3c becomes "3c".
    out[2 * i] = kHex[digest[i] >> 4];
    out[2 * i + 1] = kHex[digest[i] & 15];
  }
  return out;
}

std::string Sha256::Hex(std::string_view data) {
  Sha256 h;
  h.Update(data);
  return h.HexDigest();
}

}  // namespace gleaner
