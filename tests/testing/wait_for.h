// Waiting in tests for a condition that something else brings about (a JVM that records, a file
// that appears), looking again every `step`, for at most `limit`: never a bare sleep.
#pragma once

#include <chrono>
#include <thread>

namespace gleaner::testing {

// True once `done()` holds; false when `limit` passed first.
template <typename Fn>
bool WaitFor(Fn done, std::chrono::milliseconds limit,
             std::chrono::milliseconds step = std::chrono::milliseconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(step);
  }
  return true;
}

}  // namespace gleaner::testing
