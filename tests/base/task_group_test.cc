#include "base/task_group.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace gleaner {
namespace {

using namespace std::chrono_literals;

TEST(TaskGroupTest, RunsEveryTaskWithAtMostTheBoundAtOnce) {
  std::atomic<int> running{0}, most{0}, done{0};
  {
    TaskGroup group(3);
    for (int i = 0; i < 40; ++i) {
      ASSERT_TRUE(group
                      .Add([&]() -> Status {
                        int now = ++running;
                        for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
                        }
                        std::this_thread::yield();
                        --running;
                        ++done;
                        return Status::Ok();
                      })
                      .ok());
    }
    EXPECT_TRUE(group.Wait().ok());
    EXPECT_EQ(done.load(), 40);
  }
  EXPECT_LE(most.load(), 3);
  EXPECT_GE(most.load(), 1);
}

TEST(TaskGroupTest, WaitGivesTheFirstError) {
  TaskGroup group(2);
  std::atomic<int> done{0};
  ASSERT_TRUE(group.Add([] { return Status::Error("first"); }).ok());
  ASSERT_EQ(group.Wait().message(), "first");
  for (int i = 0; i < 5; ++i) {
    group.Add([&done, i] {
      ++done;
      return i == 2 ? Status::Error("later") : Status::Ok();
    });
  }
  EXPECT_EQ(group.Wait().message(), "first");
  EXPECT_EQ(done.load(), 5);
}

TEST(TaskGroupTest, ThrownExceptionsBecomeErrors) {
  TaskGroup group(1);
  group.Add([]() -> Status { throw std::runtime_error("boom"); });
  EXPECT_EQ(group.Wait().message(), "task failed: boom");
}

TEST(TaskGroupTest, WaitForGivesUpAndCloseRefusesMore) {
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  TaskGroup group(1);
  group.Add([&] {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return release; });
    return Status::Ok();
  });
  EXPECT_TRUE(group.WaitFor(1ms).Is(Status::Kind::kTimeout));
  {
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  EXPECT_TRUE(group.WaitFor(10s).ok());
  group.Close();
  EXPECT_FALSE(group.Add([] { return Status::Ok(); }).ok());
}

}  // namespace
}  // namespace gleaner
