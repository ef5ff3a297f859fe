// Time stamps as text. Pure functions of the time and the local time zone; thread-safe.
#pragma once

#include <chrono>
#include <string>

namespace gleaner::timefmt {

// RFC 3339 date-time to the second in the local time zone, with the zone offset, or "Z" when the
// offset is zero: "2024-03-01T14:05:09+01:00", "2024-03-01T13:05:09Z".
std::string RFC3339Local(std::chrono::system_clock::time_point t);

}  // namespace gleaner::timefmt
