/*
 * Tests the parsing of a size text such as "10 MB" into bytes, using binary multiples of 1024.
 * bytesSizeFromString turns zero and every refused text into the largest int64, which means
 * nothing is split. ParseSizeText returns the reason for a refusal as a status.
 */
#include "fsutil/size_text.h"

#include <gtest/gtest.h>

#include <limits>

namespace gleaner::fsutil {
namespace {

constexpr int64_t kNoSplit = std::numeric_limits<int64_t>::max();

// Unit letters ignore case, except that a lowercase b after an uppercase prefix reads as bits and
// is refused. Space may come before and after the unit but not before the number. 8e is 8 << 60 =
// 2^63, one past the int64 range, so it is refused.
TEST(SizeTextTest, ChunkSizes) {
  struct Case {
    const char* text;
    int64_t bytes;
  };
  const Case kCases[] = {
      {"500MB", 524288000},
      {"500", 500},
      {"10mb", 10485760},
      {"10MB", 10485760},
      {"10 MB", 10485760},
      {"10m", 10485760},
      {"10 mb ", 10485760},
      {"1mB", 1048576},
      {"7b", 7},
      {"7 BYTE", 7},
      {"2k", 2048},
      {"2KB", 2048},
      {"2kilobytes", 2048},
      {"3Megabyte", 3145728},
      {"1g", 1073741824},
      {"1 GigaBytes", 1073741824},
      {"1t", int64_t{1} << 40},
      {"1 petabyte", int64_t{1} << 50},
      {"1eb", int64_t{1} << 60},
      {"7E", int64_t{7} << 60},
      // Refused or zero: nothing is split.
      {"0", kNoSplit},
      {"0MB", kNoSplit},
      {"abc", kNoSplit},
      {"", kNoSplit},
      {" 10MB", kNoSplit},
      {"10Mb", kNoSplit},
      {"1Kb", kNoSplit},
      {"1Gb", kNoSplit},
      {"1Eb", kNoSplit},
      {"-5MB", kNoSplit},
      {"+5MB", kNoSplit},
      {"1.5MB", kNoSplit},
      {"10 MB MB", kNoSplit},
      {"10xb", kNoSplit},
      {"1exa", kNoSplit},
      {"8e", kNoSplit},                    // 2^63 does not fit
      {"99999999999999999999", kNoSplit},  // more than 64 bits
      {"9223372036854775807", kNoSplit},   // the largest value itself
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(bytesSizeFromString(c.text), c.bytes) << "\"" << c.text << "\"";
  }
}

TEST(SizeTextTest, RefusalsSayWhy) {
  // Each refusal names its cause: bits instead of bytes, a first character that is not a digit, or
  // a unit word that is not known.
  EXPECT_EQ(ParseSizeText("10Mb").status().message(), "unit Mb counts bits, not bytes");
  EXPECT_EQ(ParseSizeText("-5MB").status().message(), "size must start with a digit");
  EXPECT_EQ(ParseSizeText("5 lb").status().message(), "unknown unit \"lb\"");
}

}  // namespace
}  // namespace gleaner::fsutil
