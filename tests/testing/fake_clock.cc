#include "testing/fake_clock.h"

namespace gleaner::testing {

FakeClock::FakeClock(std::chrono::system_clock::time_point start)
    : wall_(start), mono_(std::chrono::steady_clock::time_point(std::chrono::hours(1000))) {}

std::chrono::system_clock::time_point FakeClock::DefaultStart() {
  using namespace std::chrono;
  return sys_days{year{2021} / 6 / 1} + hours{10} + minutes{15};
}

std::chrono::system_clock::time_point FakeClock::Now() {
  std::lock_guard lock(mu_);
  return wall_;
}

std::chrono::steady_clock::time_point FakeClock::Monotonic() {
  std::lock_guard lock(mu_);
  return mono_;
}

bool FakeClock::SleepFor(std::chrono::nanoseconds duration, std::stop_token stop) {
  std::unique_lock lock(mu_);
  auto deadline = mono_ + duration;
  return advanced_.wait(lock, stop, [&] { return mono_ >= deadline; });
}

void FakeClock::WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                          std::chrono::steady_clock::time_point deadline) {
  if (Monotonic() >= deadline) return;
  // The caller's condition variable is not ours to notify; wait in short real slices so that an
  // Advance is seen soon. The caller re-checks its condition after every return.
  cv.wait_for(lock, std::chrono::milliseconds(1));
}

void FakeClock::Advance(std::chrono::nanoseconds d) {
  std::lock_guard lock(mu_);
  wall_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(d);
  mono_ += std::chrono::duration_cast<std::chrono::steady_clock::duration>(d);
  advanced_.notify_all();
}

}  // namespace gleaner::testing
