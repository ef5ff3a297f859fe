// Wall and monotonic time behind an interface so that loops with timers can be tested without
// sleeping. `SystemClock()` is the real clock. Implementations are thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace gleaner::platform {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::system_clock::time_point Now() = 0;
  virtual std::chrono::steady_clock::time_point Monotonic() = 0;
  virtual void SleepFor(std::chrono::nanoseconds duration) = 0;
  // Waits on `cv` (whose mutex `lock` holds) until it is notified or Monotonic() reaches
  // `deadline`, whichever comes first; may also return early without either, so callers re-check
  // their condition in a loop. This default waits with cv.wait_until on the real steady clock;
  // a fake clock overrides it.
  virtual void WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                         std::chrono::steady_clock::time_point deadline) {
    cv.wait_until(lock, deadline);
  }
};

Clock& SystemClock();

}  // namespace gleaner::platform
