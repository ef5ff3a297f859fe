#include "profiler/compact_time.h"

namespace gleaner::profiler {

namespace {

constexpr int kFirstYear = 1970;
constexpr int kLastYear = 2200;

}  // namespace

std::optional<std::chrono::system_clock::time_point> ParseCompactTime(std::string_view text) {
  using namespace std::chrono;
  if (text.size() != 15 || text[8] != 'T') return std::nullopt;
  auto number = [&](size_t from, size_t len) -> int {
    int n = 0;
    for (size_t i = from; i < from + len; ++i) {
      if (text[i] < '0' || text[i] > '9') return -1;
      n = n * 10 + (text[i] - '0');
    }
    return n;
  };
  int y = number(0, 4), mo = number(4, 2), d = number(6, 2);
  int h = number(9, 2), mi = number(11, 2), s = number(13, 2);
  if (y < 0 || mo < 0 || d < 0 || h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 || s > 59)
    return std::nullopt;
  year_month_day date{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  if (!date.ok()) return std::nullopt;
  // No sample is older than 1970 or later than 2200; within those years the difference of any two
  // readings fits the clock's nanoseconds, which span only 292 years each way.
  if (y < kFirstYear || y > kLastYear) return std::nullopt;
  sys_seconds t = sys_days(date) + hours(h) + minutes(mi) + seconds(s);
  return system_clock::time_point(t);
}

}  // namespace gleaner::profiler
