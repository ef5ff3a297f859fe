#include "base/timestamp.h"

#include <gtest/gtest.h>

namespace gleaner {
namespace {

TEST(TimestampTest, CompactFormInUtc) {
  using namespace std::chrono;
  // 2021-06-01 10:15:00 UTC, and a time before ten in the morning (leading zeros).
  EXPECT_EQ(CompactTimestamp(system_clock::time_point(seconds(1622542500)), true), "20210601T101500");
  EXPECT_EQ(CompactTimestamp(system_clock::time_point(seconds(1609462861)), true), "20210101T010101");
}

TEST(TimestampTest, LocalFormHasTheSameShape) {
  std::string s = CompactTimestamp(std::chrono::system_clock::now());
  ASSERT_EQ(s.size(), 15u);
  EXPECT_EQ(s[8], 'T');
}

}  // namespace
}  // namespace gleaner
