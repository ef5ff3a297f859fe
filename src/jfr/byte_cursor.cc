#include "jfr/byte_cursor.h"

#include <bit>

namespace gleaner::jfr {
namespace {

// The low 7 bits of each of the 8 bytes of `w` (first byte least significant), packed.
inline uint64_t pack7(uint64_t w) {
  return (w & 0x7fULL) | (w >> 1 & 0x3f80ULL) | (w >> 2 & 0x1fc000ULL) | (w >> 3 & 0xfe00000ULL) |
         (w >> 4 & 0x7f0000000ULL) | (w >> 5 & 0x3f800000000ULL) | (w >> 6 & 0x1fc0000000000ULL) |
         (w >> 7 & 0xfe000000000000ULL);
}

}  // namespace

uint64_t ByteCursor::readCompressedWide() {
  size_t n = Remaining();
  if (std::endian::native != std::endian::little || n == 0) return readCompressedByBytes();
  // Without a branch per byte: the first byte whose high bit is clear ends the value, and the
  // 7-bit groups up to it are packed together. Near the end only the bytes left are looked at.
  uint64_t word = 0;
  std::memcpy(&word, p_, n < 8 ? n : 8);
  uint64_t ends = ~word & 0x8080808080808080ULL;
  if (n < 8) ends &= (uint64_t{1} << (8 * n)) - 1;
  if (ends == 0) {
    if (n < 9) {  // the value runs past the end
      Fail();
      return 0;
    }
    uint64_t v = pack7(word) | static_cast<uint64_t>(p_[8]) << 56;  // nine bytes: the ninth is whole
    p_ += 9;
    return v;
  }
  int bits = std::countr_zero(ends) + 1;  // the bytes taken, times 8
  p_ += bits / 8;
  return pack7(bits == 64 ? word : word & ((uint64_t{1} << bits) - 1));
}

uint64_t ByteCursor::readCompressedByBytes() {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) {
    uint8_t b = ReadByte();
    if (failed_) return 0;
    v |= static_cast<uint64_t>(b & 0x7f) << (7 * i);
    if ((b & 0x80) == 0) return v;
  }
  uint8_t last = ReadByte();
  return failed_ ? 0 : v | static_cast<uint64_t>(last) << 56;
}

}  // namespace gleaner::jfr
