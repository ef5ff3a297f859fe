#include "base/time_format.h"

#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

namespace gleaner::timefmt {
namespace {

TEST(TimeFormatTest, RFC3339LocalWithZoneOffset) {
  const char* saved = std::getenv("TZ");
  std::string old = saved ? saved : "";
  // 2024-03-01 13:05:09.75 UTC
  auto t = std::chrono::system_clock::time_point(std::chrono::seconds(1709298309)) + std::chrono::milliseconds(750);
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
    setenv("TZ", c.tz, 1);
    tzset();
    EXPECT_EQ(RFC3339Local(t), c.want) << c.tz;
  }
  if (saved) {
    setenv("TZ", old.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

}  // namespace
}  // namespace gleaner::timefmt
