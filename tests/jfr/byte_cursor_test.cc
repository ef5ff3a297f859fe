#include "jfr/byte_cursor.h"

#include <gtest/gtest.h>

#include <string>

namespace gleaner::jfr {
namespace {

// Compressed integers: one byte below 128, seven bits a byte after that, the ninth byte whole;
// padded encodings (continuation bits over zero groups) read as their value.
TEST(ByteCursorTest, CompressedIntegers) {
  struct Case {
    std::string bytes;
    uint64_t value;
    size_t length;
  };
  const Case kCases[] = {
      {std::string("\x00", 1), 0, 1},
      {"\x7f", 127, 1},
      {"\x80\x01", 128, 2},
      {"\xff\x7f", 16383, 2},
      {"\xe5\x8e\x26", 624485, 3},
      {std::string("\x81\x80\x80\x00", 4), 1, 4},  // padded to four bytes, as the JVM writes event sizes
      {"\xff\xff\xff\xff\xff\xff\xff\xff\xff", UINT64_MAX, 9},
      {"\x80\x80\x80\x80\x80\x80\x80\x80\x01", uint64_t{1} << 56, 9},
  };
  for (const Case& c : kCases) {
    std::string padded = c.bytes + std::string(12, '\x55');
    for (const std::string& input : {c.bytes, padded}) {  // near the end, and with room after it
      ByteCursor in(input, true);
      EXPECT_EQ(in.ReadLong(), c.value) << c.value;
      EXPECT_EQ(in.Offset(), c.length) << c.value;
      EXPECT_FALSE(in.Failed());
    }
  }
}

TEST(ByteCursorTest, FixedWidthIntegersAndReals) {
  std::string bytes(
      "\x00\x00\x01\x02"
      "\x00\x00\x00\x00\x00\x00\x00\x2a"
      "\x00\x07"
      "\x3f\x80\x00\x00",
      18);
  ByteCursor in(bytes, false);
  EXPECT_EQ(in.ReadInt(), 0x102u);
  EXPECT_EQ(in.ReadLong(), 42u);
  EXPECT_EQ(in.ReadShort(), 7u);
  EXPECT_EQ(in.ReadFloat(), 1.0f);
  EXPECT_TRUE(in.AtEnd());
  EXPECT_FALSE(in.Failed());
}

// Reading past the end fails once, gives zeros and stays at the end.
TEST(ByteCursorTest, CutShortFailsSoftly) {
  const std::string continued("\x80\x80", 2);
  for (bool compressed : {true, false}) {
    ByteCursor in(continued, compressed);
    EXPECT_EQ(in.ReadLong(), 0u);
    EXPECT_TRUE(in.Failed());
    EXPECT_TRUE(in.AtEnd());
    EXPECT_EQ(in.ReadByte(), 0u);
    EXPECT_TRUE(in.ReadBytes(1).empty());
  }
  const std::string abc = "abc";
  ByteCursor in(abc, true);
  in.Skip(4);
  EXPECT_TRUE(in.Failed());
}

}  // namespace
}  // namespace gleaner::jfr
