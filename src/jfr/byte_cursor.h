// ByteCursor: reads the values of a flight recording from a span of bytes. Integers are either
// compressed (7 bits a byte, least significant group first, the high bit saying that more follow;
// at most nine bytes, the ninth holding 8 bits) or big-endian and fixed-width, as the chunk header
// says; floats, doubles, bytes and booleans are always fixed-width.
//
// Reading past the end fails softly: the cursor remembers the failure, gives 0 and stays at the
// end, so that a decoder checks Failed() once per record instead of after every value. The cursor
// never reads outside its span. Not synchronised; cheap to copy.
#pragma once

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
  // Values of one or two bytes (keys, sizes, type ids) are read here, inline; longer ones apart.
  uint64_t readCompressed() {
    if (Remaining() >= 2) {
      uint8_t b0 = p_[0];
      if (b0 < 0x80) {
        ++p_;
        return b0;
      }
      uint8_t b1 = p_[1];
      if (b1 < 0x80) {
        p_ += 2;
        return (b0 & 0x7fu) | static_cast<uint64_t>(b1) << 7;
      }
    }
    return readCompressedWide();
  }

  // Values of three bytes or more, and values near the end (byte_cursor.cc); byte by byte where
  // the machine is not little-endian.
  uint64_t readCompressedWide();
  uint64_t readCompressedByBytes();

  const uint8_t* begin_ = nullptr;
  const uint8_t* p_ = nullptr;
  const uint8_t* end_ = nullptr;
  bool compressed_ = true;
  bool failed_ = false;
};

}  // namespace gleaner::jfr
