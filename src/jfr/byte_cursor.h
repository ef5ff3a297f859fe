// ByteCursor: reads the values of a flight recording from a span of bytes. Integers are either
// compressed (7 bits a byte, least significant group first, the high bit saying that more follow;
// at most nine bytes, the ninth holding 8 bits) or big-endian and fixed-width, as the chunk header
// says; floats, doubles, bytes and booleans are always fixed-width.
//
// Reading past the end fails softly: the cursor remembers the failure, gives 0 and stays at the
// end, so that a decoder checks Failed() once per record instead of after every value. The cursor
// never reads outside its span. Not synchronised; cheap to copy.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace gleaner::jfr {

class ByteCursor {
 public:
  ByteCursor() = default;
  ByteCursor(const uint8_t* begin, const uint8_t* end, bool compressed)
      : begin_(begin), p_(begin), end_(end), compressed_(compressed) {}
  ByteCursor(std::string_view bytes, bool compressed)
      : ByteCursor(reinterpret_cast<const uint8_t*>(bytes.data()),
                   reinterpret_cast<const uint8_t*>(bytes.data()) + bytes.size(), compressed) {}

  bool Failed() const { return failed_; }
  // Marks the cursor failed (a value out of its allowed range) and moves it to the end.
  void Fail() {
    failed_ = true;
    p_ = end_;
  }
  size_t Remaining() const { return static_cast<size_t>(end_ - p_); }
  size_t Offset() const { return static_cast<size_t>(p_ - begin_); }
  bool AtEnd() const { return p_ == end_; }
  bool Compressed() const { return compressed_; }
  const uint8_t* Position() const { return p_; }

  uint8_t ReadByte() {
    if (p_ == end_) {
      Fail();
      return 0;
    }
    return *p_++;
  }

  // A Java long (a key, a time, a type id).
  uint64_t ReadLong() { return compressed_ ? readCompressed() : ReadFixed(8); }
  // A Java int (a size, a count, a string length), as the writer stores it; compressed values wider
  // than 32 bits keep their low bits, as the JDK's own reader does.
  uint32_t ReadInt() {
    return compressed_ ? static_cast<uint32_t>(readCompressed()) : static_cast<uint32_t>(ReadFixed(4));
  }
  // A Java short or char.
  uint16_t ReadShort() {
    return compressed_ ? static_cast<uint16_t>(readCompressed()) : static_cast<uint16_t>(ReadFixed(2));
  }
  float ReadFloat() {
    uint32_t bits = static_cast<uint32_t>(ReadFixed(4));
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
  }
  double ReadDouble() {
    uint64_t bits = ReadFixed(8);
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
  }

  // `width` (at most 8) bytes, most significant first.
  uint64_t ReadFixed(size_t width) {
    if (Remaining() < width) {
      Fail();
      return 0;
    }
    uint64_t v = 0;
    for (size_t i = 0; i < width; ++i) v = (v << 8) | p_[i];
    p_ += width;
    return v;
  }

  // The next `n` bytes; an empty view (and a failed cursor) when fewer remain.
  std::string_view ReadBytes(size_t n) {
    if (Remaining() < n) {
      Fail();
      return {};
    }
    std::string_view v(reinterpret_cast<const char*>(p_), n);
    p_ += n;
    return v;
  }

  void Skip(size_t n) {
    if (Remaining() < n) {
      Fail();
      return;
    }
    p_ += n;
  }

 private:
  uint64_t readCompressed() {
    if (p_ != end_ && *p_ < 0x80) return *p_++;  // keys are mostly one byte
    if (std::endian::native == std::endian::little && Remaining() >= 9) {
      // Longer values (times, sizes) without a branch per byte: the first byte whose high bit is
      // clear ends the value, and the 7-bit groups up to it are packed together.
      uint64_t word;
      std::memcpy(&word, p_, 8);
      uint64_t ends = ~word & 0x8080808080808080ULL;
      if (ends == 0) {  // nine bytes: the ninth is whole
        uint64_t v = pack7(word) | static_cast<uint64_t>(p_[8]) << 56;
        p_ += 9;
        return v;
      }
      int bits = std::countr_zero(ends) + 1;  // the bytes taken, times 8
      p_ += bits / 8;
      return pack7(bits == 64 ? word : word & ((uint64_t{1} << bits) - 1));
    }
    return readCompressedNearEnd();
  }

  // The low 7 bits of each of the 8 bytes of `w` (first byte least significant), packed.
  static uint64_t pack7(uint64_t w) {
    return (w & 0x7fULL) | (w >> 1 & 0x3f80ULL) | (w >> 2 & 0x1fc000ULL) | (w >> 3 & 0xfe00000ULL) |
           (w >> 4 & 0x7f0000000ULL) | (w >> 5 & 0x3f800000000ULL) | (w >> 6 & 0x1fc0000000000ULL) |
           (w >> 7 & 0xfe000000000000ULL);
  }

  uint64_t readCompressedNearEnd() {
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

  const uint8_t* begin_ = nullptr;
  const uint8_t* p_ = nullptr;
  const uint8_t* end_ = nullptr;
  bool compressed_ = true;
  bool failed_ = false;
};

}  // namespace gleaner::jfr
