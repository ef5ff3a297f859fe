// A clock whose time moves only when the test says so. Waits on it (WaitUntil, SleepFor) return
// once Advance has moved the time past their deadline; WaitUntil also returns when its condition
// variable is notified. Thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/clock.h"

namespace gleaner::testing {

class FakeClock : public platform::Clock {
 public:
  // Starts at the wall time `start` (2021-06-01 10:15:00 UTC by default).
  explicit FakeClock(std::chrono::system_clock::time_point start = DefaultStart());

  std::chrono::system_clock::time_point Now() override;
  std::chrono::steady_clock::time_point Monotonic() override;
  bool SleepFor(std::chrono::nanoseconds duration, std::stop_token stop = {}) override;
  void WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                 std::chrono::steady_clock::time_point deadline) override;

  // Moves both times forward.
  void Advance(std::chrono::nanoseconds d);

  static std::chrono::system_clock::time_point DefaultStart();

 private:
  std::mutex mu_;
  std::condition_variable_any advanced_;
  std::chrono::system_clock::time_point wall_;
  std::chrono::steady_clock::time_point mono_;
};

}  // namespace gleaner::testing
