// Fuzzes the reader of a sealed bundle's structure: the envelope read to its end as the
// sealed-bundle reader reads it, and the check of a sealed file, which also has OpenSSL parse
// the recipients' part that the reader keeps.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz/fuzz_support.h"
#include "seal/envelope_reader.h"
#include "seal/sealed_check.h"

namespace {

// The input handed out in pieces of at most 1000 bytes, so that the reader's buffer is refilled
// in the middle of its elements.
class InputSource : public gleaner::seal::ByteSource {
 public:
  explicit InputSource(std::string_view data) : data_(data) {}
  gleaner::Result<size_t> Read(char* buf, size_t size) override {
    size_t n = std::min({size, data_.size(), size_t{1000}});
    std::memcpy(buf, data_.data(), n);
    data_.remove_prefix(n);
    return n;
  }

 private:
  std::string_view data_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  gleaner::fuzz::Quiet();
  const std::string_view input = gleaner::fuzz::Text(data, size);
  {
    InputSource source(input);
    gleaner::seal::EnvelopeReader reader(source);
    if (reader.ReadHeader().ok()) {
      char buf[4096];
      while (true) {
        gleaner::Result<size_t> n = reader.ReadContent(buf, sizeof buf);
        if (!n.ok() || *n == 0) break;
      }
    }
  }
  InputSource source(input);
  (void)gleaner::seal::VerifySealed(source, gleaner::seal::ContentCipher::kAes256Gcm, 0, {});
  return 0;
}
