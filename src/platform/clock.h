// Wall and monotonic time behind an interface so that loops with timers can be tested without
// sleeping. `NewSystemClock()` makes the real clock. Implementations are thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stop_token>

namespace gleaner::platform {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::system_clock::time_point Now() = 0;
  virtual std::chrono::steady_clock::time_point Monotonic() = 0;
  // Sleeps for `duration`, or until `stop` is requested. Returns false when the stop cut the
  // sleep short.
  virtual bool SleepFor(std::chrono::nanoseconds duration, std::stop_token stop = {}) = 0;
  // Waits on `cv` (whose mutex `lock` holds) until it is notified or Monotonic() reaches
  // `deadline`, whichever comes first; may also return early without either, so callers re-check
  // their condition in a loop. This default waits with cv.wait_until on the real steady clock;
  // a fake clock overrides it.
  virtual void WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                         std::chrono::steady_clock::time_point deadline) {
    cv.wait_until(lock, deadline);
  }
};

// The machine's clocks.
std::unique_ptr<Clock> NewSystemClock();

}  // namespace gleaner::platform
