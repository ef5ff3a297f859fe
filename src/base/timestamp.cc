/*
 * Breaks a time point's whole seconds into calendar fields, in UTC or local time, and prints them
 * with strftime as the compact stamp.
 */
#include "base/timestamp.h"

#include <ctime>

namespace gleaner {

std::string CompactTimestamp(std::chrono::system_clock::time_point t, bool utc) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  if (utc) {
    gmtime_r(&secs, &tm);
  } else {
    localtime_r(&secs, &tm);
  }
  char buf[32];
  size_t n = std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%S", &tm);
  return std::string(buf, n);
}

}  // namespace gleaner
