// Sets the process's local time zone (TZ) for one test and restores the previous one when the
// object dies. The zone is process-wide: use it only in tests that run no threads meanwhile.
#pragma once

#include <optional>
#include <string>

namespace gleaner::testing {

class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const std::string& tz);
  ~ScopedTimeZone();
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

  // Switches to another zone; the one before the object still comes back at the end.
  void Set(const std::string& tz);

 private:
  std::optional<std::string> saved_;
};

}  // namespace gleaner::testing
