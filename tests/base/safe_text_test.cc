#include "base/safe_text.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>

#include "base/clamped_time.h"

namespace gleaner {
namespace {

TEST(SafeTextTest, EncodingChecksAndPrintableForms) {
  struct Case {
    std::string text;
    bool valid, plain;
    std::string printable;
  } cases[] = {
      {"plain.txt", true, true, "plain.txt"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", true, true, "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"\xff\xfe"
       "bad.xml",
       false, false, "\\xff\\xfebad.xml"},
      {"esc\x1b[31mred", true, false, "esc\\x1b[31mred"},
      {"tab\tand\nline", true, false, "tab\\x09and\\x0aline"},
      {"del\x7f", true, false, "del\\x7f"},
      {"c1\xc2\x85", true, false, "c1\\xc2\\x85"},
      {"overlong\xc0\xaf", false, false, "overlong\\xc0\\xaf"},
      {"surrogate\xed\xa0\x80", false, false, "surrogate\\xed\\xa0\\x80"},
      {"beyond\xf4\x90\x80\x80", false, false, "beyond\\xf4\\x90\\x80\\x80"},
      {"cut\xe2\x82", false, false, "cut\\xe2\\x82"},
      {std::string("nul\0x", 5), true, false, "nul\\x00x"},
      {"", true, true, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(strings::IsValidUtf8(c.text), c.valid) << c.printable;
    EXPECT_EQ(strings::IsPlainUtf8(c.text), c.plain) << c.printable;
    EXPECT_EQ(strings::Printable(c.text), c.printable);
  }
}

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
