// The compact time stamp of folder and snapshot names: 20210601T101500 (year, month, day, "T",
// hour 00-23, minute, second; no separators). Pure; thread-safe.
#pragma once

#include <chrono>
#include <string>

namespace gleaner {

// `t` in local time, or in UTC when `utc` is set.
std::string CompactTimestamp(std::chrono::system_clock::time_point t, bool utc = false);

}  // namespace gleaner
