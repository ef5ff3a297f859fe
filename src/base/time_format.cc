/*
 * Formats instants as local or UTC calendar text with localtime_r, gmtime_r and strftime.
 * Fractions of a second are cut toward the past before conversion, so 1.7 seconds before 1970
 * becomes two seconds before.
 */
#include "base/time_format.h"

#include <fmt/format.h>

#include <cstdlib>
#include <ctime>

namespace gleaner::timefmt {

std::string RFC3339Local(std::chrono::system_clock::time_point t) {
  // Whole seconds, rounded towards the past also before 1970.
  auto secs = std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count();
  std::time_t tt = static_cast<std::time_t>(secs);
  std::tm tm{};
  localtime_r(&tt, &tm);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1,
                                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  long offset = tm.tm_gmtoff;
  // A zero offset, where local time equals UTC, is written as "Z"; an offset of 19800 seconds
  // gives "+05:30".
  if (offset == 0) return out + "Z";
  char sign = offset < 0 ? '-' : '+';
  offset = std::labs(offset);
  return out + fmt::format("{}{:02}:{:02}", sign, offset / 3600, (offset % 3600) / 60);
}

std::string Format(std::chrono::system_clock::time_point t, const char* layout, bool utc) {
  std::time_t tt =
      static_cast<std::time_t>(std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count());
  std::tm tm{};
  // When the conversion fails, the raw count of seconds is printed instead of a date.
  if ((utc ? gmtime_r(&tt, &tm) : localtime_r(&tt, &tm)) == nullptr) return fmt::format("{}s since 1970", tt);
  char buf[128];
  // strftime returns 0 when the result would not fit in 128 bytes, and an empty text then comes
  // back.
  size_t n = std::strftime(buf, sizeof buf, layout, &tm);
  return std::string(buf, n);
}

std::string DateTimeZone(int64_t seconds, int64_t nanos, bool utc) {
  std::time_t tt = static_cast<std::time_t>(seconds);
  std::tm tm{};
  if ((utc ? gmtime_r(&tt, &tm) : localtime_r(&tt, &tm)) == nullptr)
    return fmt::format("{}s since 1970", seconds);
  std::string out =
      fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", static_cast<int64_t>(tm.tm_year) + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  // Nanoseconds are padded to nine digits and trailing zeros cut: 500000000 gives ".5", 0 gives no
  // fraction.
  if (nanos > 0) {
    std::string frac = fmt::format("{:09}", nanos);
    frac.erase(frac.find_last_not_of('0') + 1);
    out += "." + frac;
  }
  // An offset of -18000 seconds gives "-0500"; UTC always prints "+0000 UTC".
  long offset = utc ? 0 : tm.tm_gmtoff;
  char sign = offset < 0 ? '-' : '+';
  offset = std::labs(offset);
  const char* zone = utc ? "UTC" : (tm.tm_zone != nullptr ? tm.tm_zone : "");
  return out + fmt::format(" {}{:02}{:02} {}", sign, offset / 3600, (offset % 3600) / 60, zone);
}

}  // namespace gleaner::timefmt
