// Reading the compact time stamp of the snapshot index (20210601T101500). Pure; thread-safe.
// The written form is base/timestamp.h.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace gleaner::profiler {

// Reads exactly four-digit year, two-digit month and day, "T", two-digit hour (00-23), minute and
// second (00-59), taking the reading as a UTC time. Empty when the text is not such a stamp, names
// no real date, or a year before 1970 or after 2200 (no sample time).
std::optional<std::chrono::system_clock::time_point> ParseCompactTime(std::string_view text);

}  // namespace gleaner::profiler
