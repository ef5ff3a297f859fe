// Time stamps as text. Pure functions of the time and the local time zone; thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace gleaner::timefmt {

// `t` to the second in the strftime `layout`, read in UTC or in the local time zone
// ("%Y-%m-%d %H:%M" gives "2024-03-01 14:05"; "%z" the local offset "+0100"). A wall-clock
// reading kept as a UTC time (as the profiler's sample times are) is shown with `utc` set.
std::string Format(std::chrono::system_clock::time_point t, const char* layout, bool utc);

// RFC 3339 date-time to the second in the local time zone, with the zone offset, or "Z" when the
// offset is zero: "2024-03-01T14:05:09+01:00", "2024-03-01T13:05:09Z".
std::string RFC3339Local(std::chrono::system_clock::time_point t);

// Date, time to the second (with a decimal fraction only when it is not zero, trailing zeros
// dropped), numeric zone offset and zone abbreviation, separated by single spaces:
// "2024-03-01 14:05:09.25 +0100 CET". `seconds` counts from 1970-01-01 00:00 UTC; `nanos` is the
// fraction, 0 to 999999999.
std::string DateTimeZone(int64_t seconds, int64_t nanos, bool utc);

// DateTimeZone in the local time zone, and in UTC ("... +0000 UTC"), for any precision of time.
template <typename Duration>
std::string DateTimeZoneLocal(std::chrono::sys_time<Duration> t) {
  auto s = std::chrono::floor<std::chrono::seconds>(t);
  return DateTimeZone(s.time_since_epoch().count(),
                      std::chrono::duration_cast<std::chrono::nanoseconds>(t - s).count(), false);
}
template <typename Duration>
std::string DateTimeZoneUTC(std::chrono::sys_time<Duration> t) {
  auto s = std::chrono::floor<std::chrono::seconds>(t);
  return DateTimeZone(s.time_since_epoch().count(),
                      std::chrono::duration_cast<std::chrono::nanoseconds>(t - s).count(), true);
}

}  // namespace gleaner::timefmt
