// Wall and monotonic time behind an interface so that loops with timers can be tested without
// sleeping. `SystemClock()` is the real clock. Implementations are thread-safe.
#pragma once

#include <chrono>

namespace gleaner::platform {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::system_clock::time_point Now() = 0;
  virtual std::chrono::steady_clock::time_point Monotonic() = 0;
  virtual void SleepFor(std::chrono::nanoseconds duration) = 0;
};

Clock& SystemClock();

}  // namespace gleaner::platform
