#include "base/time_format.h"

#include <gtest/gtest.h>

#include "testing/time_zone.h"

namespace gleaner::timefmt {
namespace {

TEST(TimeFormatTest, RFC3339LocalWithZoneOffset) {
  testing::ScopedTimeZone zone("UTC0");
  // 2024-03-01 13:05:09.75 UTC
  auto t = std::chrono::system_clock::time_point(std::chrono::seconds(1709298309)) +
           std::chrono::milliseconds(750);
  struct Case {
    const char* tz;
    const char* want;
  } cases[] = {
      {"UTC0", "2024-03-01T13:05:09Z"},
      {"CET-1", "2024-03-01T14:05:09+01:00"},
      {"IST-5:30", "2024-03-01T18:35:09+05:30"},
      {"EST5", "2024-03-01T08:05:09-05:00"},
  };
  for (const auto& c : cases) {
    zone.Set(c.tz);
    EXPECT_EQ(RFC3339Local(t), c.want) << c.tz;
  }
}

TEST(TimeFormatTest, DateTimeZone) {
  using namespace std::chrono;
  testing::ScopedTimeZone zone("UTC0");
  const sys_seconds march = sys_days(2024y / March / 1) + 13h + 5min + 9s;
  const sys_seconds july = sys_days(2024y / July / 1) + 13h;
  const char* kCET = "CET-1CEST,M3.5.0,M10.5.0/3";
  struct Case {
    const char* tz;
    sys_time<nanoseconds> t;
    bool utc;
    const char* want;
  } cases[] = {
      {"UTC0", march + 250ms, false, "2024-03-01 13:05:09.25 +0000 UTC"},
      {kCET, march, false, "2024-03-01 14:05:09 +0100 CET"},
      {kCET, july + 123456789ns, false, "2024-07-01 15:00:00.123456789 +0200 CEST"},
      {kCET, july + 123456789ns, true, "2024-07-01 13:00:00.123456789 +0000 UTC"},
      {"IST-5:30", sys_seconds(), false, "1970-01-01 05:30:00 +0530 IST"},
      {"EST5", march + 100ms, false, "2024-03-01 08:05:09.1 -0500 EST"},
      {"EST5", march + 100ms, true, "2024-03-01 13:05:09.1 +0000 UTC"},
      {"EST5", sys_seconds() - 1ms, true, "1969-12-31 23:59:59.999 +0000 UTC"},
  };
  for (const auto& c : cases) {
    zone.Set(c.tz);
    EXPECT_EQ(c.utc ? DateTimeZoneUTC(c.t) : DateTimeZoneLocal(c.t), c.want) << c.tz;
  }
  // Millisecond times, as keystores keep them.
  EXPECT_EQ(DateTimeZoneUTC(sys_time<milliseconds>(milliseconds(1500))), "1970-01-01 00:00:01.5 +0000 UTC");
}

TEST(TimeFormatTest, LayoutInUtcOrLocalTime) {
  testing::ScopedTimeZone zone("America/New_York");
  // 2026-12-14 03:38:09 UTC
  auto t = std::chrono::system_clock::time_point(std::chrono::seconds(1797219489)) +
           std::chrono::milliseconds(900);
  EXPECT_EQ(Format(t, "%Y-%m-%d %H:%M:%S", true), "2026-12-14 03:38:09");
  EXPECT_EQ(Format(t, "%Y-%m-%d %H:%M %z", false), "2026-12-13 22:38 -0500");
}

}  // namespace
}  // namespace gleaner::timefmt
