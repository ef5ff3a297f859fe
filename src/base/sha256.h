// SHA-256 digests, fed in pieces so that large inputs never need to be held whole. One Sha256
// object belongs to one thread at a time.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace gleaner {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void Update(std::string_view data);
  // The digest of everything fed so far as 64 lower-case hexadecimal digits. Ends the digest:
  // feed no more after it until Reset.
  std::string HexDigest();
  // Starts a new digest, as a newly made object would (one object can serve many inputs in turn).
  void Reset();

  // The digest of `data` in one call.
  static std::string Hex(std::string_view data);

 private:
  struct Ctx;
  std::unique_ptr<Ctx> ctx_;
};

}  // namespace gleaner
