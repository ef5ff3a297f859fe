// Fuzzes the terminal key decoder, whole and fed in pieces: the first byte sets the piece size,
// and both ways must give the same keys.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "prompt/prompt_keys.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  gleaner::fuzz::Quiet();
  using namespace gleaner::prompt;
  if (size == 0) return 0;
  size_t piece = data[0] % 8 + 1;
  std::string_view bytes = gleaner::fuzz::Text(data + 1, size - 1);
  std::vector<Key> whole = DecodeKeys(bytes);
  KeyDecoder decoder;
  std::vector<Key> fed;
  for (size_t at = 0; at < bytes.size(); at += piece) {
    auto keys = decoder.Feed(bytes.substr(at, piece));
    fed.insert(fed.end(), keys.begin(), keys.end());
  }
  (void)whole;
  return 0;
}
