#include "platform/interrupt.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace gleaner::platform {
namespace {

// Waits (bounded) until `count` reaches `want`.
bool waitFor(const std::atomic<int>& count, int want) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (count.load() < want) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

TEST(InterruptWatchTest, EachCtrlCCallsTheOwnerOncePerWatch) {
  std::atomic<int> first{0};
  {
    auto watch = InterruptWatch::Start([&] { ++first; });
    ASSERT_TRUE(watch.ok()) << watch.status().message();
    auto second = InterruptWatch::Start([] {});
    EXPECT_FALSE(second.ok());
    RaiseInterrupt();
    ASSERT_TRUE(waitFor(first, 1));
    RaiseInterrupt();
    ASSERT_TRUE(waitFor(first, 2));
  }
  // A later watch starts clean and gets only its own interrupts.
  std::atomic<int> later{0};
  auto watch = InterruptWatch::Start([&] { ++later; });
  ASSERT_TRUE(watch.ok());
  RaiseInterrupt();
  ASSERT_TRUE(waitFor(later, 1));
  EXPECT_EQ(first.load(), 2);
}

// SIGTERM and SIGHUP stop the tool the way Ctrl-C does; the watch tells which signal came first,
// also after it ended, and the next watch starts without one.
TEST(InterruptWatchTest, TerminationSignalsAreEventsToo) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(SignalName(sig));
    std::atomic<int> calls{0};
    {
      auto watch = InterruptWatch::Start([&] { ++calls; });
      ASSERT_TRUE(watch.ok()) << watch.status().message();
      EXPECT_EQ(InterruptSignal(), 0);
      RaiseSignal(sig);
      ASSERT_TRUE(waitFor(calls, 1));
      EXPECT_EQ(InterruptSignal(), sig);
      RaiseSignal(sig == SIGINT ? SIGTERM : SIGINT);
      ASSERT_TRUE(waitFor(calls, 2));
      EXPECT_EQ(InterruptSignal(), sig) << "the first signal counts";
    }
    EXPECT_EQ(InterruptSignal(), sig);
  }
  EXPECT_EQ(SignalName(SIGTERM), "SIGTERM");
  EXPECT_EQ(SignalName(SIGHUP), "SIGHUP");
}

}  // namespace
}  // namespace gleaner::platform
