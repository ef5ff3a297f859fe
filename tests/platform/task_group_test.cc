/*
 * Exercises the bounded worker pool: each test builds a TaskGroup with a worker count, and in two
 * tests a queue capacity as the second argument. It then adds tasks that take a std::stop_token
 * and return a Status, calls Wait, WaitFor or Stop, and checks the outcome. The tests expect Wait
 * to keep the first error across later batches and thrown exceptions to become errors. They also
 * expect WaitFor to time out while a task is blocked and a stopped group to refuse new tasks. Stop
 * or the destructor must end running tasks through their token and drop queued ones.
 */
#include "platform/task_group.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace gleaner::platform {
namespace {

using namespace std::chrono_literals;

TEST(TaskGroupTest, RunsEveryTaskWithAtMostTheBoundAtOnce) {
  // running counts tasks currently inside the body, most keeps the highest value of running ever
  // seen, and done counts finished tasks.
  std::atomic<int> running{0}, most{0}, done{0};
  {
    // Three workers for forty tasks, so the peak of running may never pass three.
    TaskGroup group(3);
    for (int i = 0; i < 40; ++i) {
      ASSERT_TRUE(group
                      .Add([&](std::stop_token) -> Status {
                        int now = ++running;
                        // Raises most to now without a lock: a failed compare_exchange_weak
                        // reloads seen, so the loop ends once most is at least now. For example,
                        // seen 2 and now 3 stores 3, while a rival that stored 4 first makes now >
                        // seen false.
                        for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
                        }
                        // Yielding widens the window in which other workers overlap this one, so
                        // the peak has a real chance to reach the bound.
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
  // Checked after the scope, so the group is destroyed and no worker can still be changing the
  // counters.
  EXPECT_LE(most.load(), 3);
  EXPECT_GE(most.load(), 1);
}

TEST(TaskGroupTest, WaitGivesTheFirstError) {
  TaskGroup group(2);
  std::atomic<int> done{0};
  ASSERT_TRUE(group.Add([](std::stop_token) { return Status::Error("first"); }).ok());
  ASSERT_EQ(group.Wait().message(), "first");
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(group
                    .Add([&done, i](std::stop_token) {
                      ++done;
                      return i == 2 ? Status::Error("later") : Status::Ok();
                    })
                    .ok());
  }
  // The first batch's error stays even though the task with i == 2 fails again, and all five later
  // tasks still ran, so an earlier error does not block further adds.
  EXPECT_EQ(group.Wait().message(), "first");
  EXPECT_EQ(done.load(), 5);
}

TEST(TaskGroupTest, ThrownExceptionsBecomeErrors) {
  TaskGroup group(1);
  ASSERT_TRUE(group.Add([](std::stop_token) -> Status { throw std::runtime_error("boom"); }).ok());
  // The exception's what() text comes back behind a fixed task failed: prefix.
  EXPECT_EQ(group.Wait().message(), "task failed: boom");
}

TEST(TaskGroupTest, WaitForGivesUpAndStopRefusesMore) {
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  TaskGroup group(1);
  ASSERT_TRUE(group
                  .Add([&](std::stop_token) {
                    std::unique_lock lock(mu);
                    cv.wait(lock, [&] { return release; });
                    return Status::Ok();
                  })
                  .ok());
  // The only worker is held on cv until release is set, so a 1 ms wait must report kTimeout rather
  // than success.
  EXPECT_TRUE(group.WaitFor(1ms).Is(Status::Kind::kTimeout));
  {
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  // Once released, the task ends well within the generous 10 s bound and WaitFor returns Ok.
  EXPECT_TRUE(group.WaitFor(10s).ok());
  group.Stop();
  // After Stop, Add returns a non-ok Status instead of queuing the task.
  EXPECT_FALSE(group.Add([](std::stop_token) { return Status::Ok(); }).ok());
}

// Stopping asks the running tasks to end through their token, drops the waiting ones and joins
// the workers: nothing of the group runs once Stop (or the destructor) has returned.
TEST(TaskGroupTest, StopEndsRunningTasksAndDropsQueuedOnes) {
  std::atomic<int> started{0}, ended{0};
  {
    // Two workers and a queue of four: the six adds exactly fill both workers and the queue.
    TaskGroup group(2, 4);
    for (int i = 0; i < 6; ++i) {
      ASSERT_TRUE(group
                      .Add([&](std::stop_token stop) {
                        ++started;
                        std::mutex mu;
                        std::condition_variable_any cv;
                        std::unique_lock lock(mu);
                        // The predicate is never true, so this wait ends only when the stop token
                        // is requested.
                        cv.wait(lock, stop, [] { return false; });
                        ++ended;
                        return Status::Ok();
                      })
                      .ok());
    }
    // Both running tasks are stuck, so the wait times out; leaving the scope then destroys the
    // group.
    EXPECT_TRUE(group.WaitFor(20ms).Is(Status::Kind::kTimeout));
  }
  // Equal counts mean every started task was ended through its token before the destructor
  // returned; with at most two started, none of the four queued tasks ran.
  EXPECT_EQ(started.load(), ended.load());
  EXPECT_LE(started.load(), 2);
}

TEST(TaskGroupTest, TryAddRefusesWhenTheQueueIsFull) {
  std::mutex mu;
  std::condition_variable_any cv;
  // One worker and a queue of one: at most two blocked tasks fit, one running and one queued.
  TaskGroup group(1, 1);
  auto blocked = [&](std::stop_token stop) {
    std::unique_lock lock(mu);
    cv.wait(lock, stop, [] { return false; });
    return Status::Ok();
  };
  ASSERT_TRUE(group.TryAdd(blocked).ok());
  // The worker may not have taken the first task yet: then the second fills the queue.
  Status second = group.TryAdd(blocked);
  Status third = group.TryAdd(blocked);
  // Passes in both orders of the race: either the second TryAdd is refused, or it is queued and
  // the third is refused with kTooLarge.
  EXPECT_TRUE(!second.ok() || third.Is(Status::Kind::kTooLarge));
  // Stop requests the token, so the blocked tasks return and the worker can be joined.
  group.Stop();
}

}  // namespace
}  // namespace gleaner::platform
