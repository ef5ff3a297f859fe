#include "platform/clock.h"

#include <condition_variable>

namespace gleaner::platform {
namespace {

class RealClock : public Clock {
 public:
  std::chrono::system_clock::time_point Now() override { return std::chrono::system_clock::now(); }
  std::chrono::steady_clock::time_point Monotonic() override { return std::chrono::steady_clock::now(); }
  bool SleepFor(std::chrono::nanoseconds duration, std::stop_token stop) override {
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    // Only a stop ends the wait early: the predicate is the stop itself.
    return !cv.wait_for(lock, stop, duration, [] { return false; });
  }
};

}  // namespace

std::unique_ptr<Clock> NewSystemClock() { return std::make_unique<RealClock>(); }

}  // namespace gleaner::platform
