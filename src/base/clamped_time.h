// Time points from counts that come from outside (file times, dates in texts and files). The
// clock's time points count nanoseconds in 64 bits, which covers only the years 1677 to 2262; a
// count beyond that range must end at the range's edge, never wrap around to another century.
// Pure; thread-safe.
#pragma once

#include <chrono>
#include <cstdint>

namespace gleaner {

// The time `seconds` + `nanos` after 1970-01-01 00:00 UTC, or the clock's last (first)
// representable time when that lies beyond (before) its range.
std::chrono::system_clock::time_point ClampedTime(int64_t seconds, int64_t nanos = 0);

}  // namespace gleaner
