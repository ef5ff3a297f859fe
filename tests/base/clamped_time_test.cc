#include "base/clamped_time.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>

namespace gleaner {
namespace {

TEST(ClampedTimeTest, TimesBeyondTheClocksRangeStopAtItsEdge) {
  using std::chrono::system_clock;
  const auto max = system_clock::time_point::max();
  const auto min = system_clock::time_point::min();
  const int64_t max_seconds = std::chrono::floor<std::chrono::seconds>(max).time_since_epoch().count();
  struct Case {
    int64_t seconds, nanos;
    system_clock::time_point want;
  } cases[] = {
      {0, 0, system_clock::time_point()},
      {4070908800, 5,
       system_clock::time_point(std::chrono::seconds(4070908800) + std::chrono::nanoseconds(5))},
      {-1, 999999999, system_clock::time_point(std::chrono::nanoseconds(-1))},
      {10413792000, 0, max},  // 2300
      {max_seconds, 999999999, max},
      {253402300799, 0, max},  // 9999
      {-11676096000, 0, min},  // 1600
      {std::numeric_limits<int64_t>::max(), 999999999, max},
      {std::numeric_limits<int64_t>::min(), 0, min},
  };
  for (const auto& c : cases) EXPECT_EQ(ClampedTime(c.seconds, c.nanos), c.want) << c.seconds;
}

}  // namespace
}  // namespace gleaner
