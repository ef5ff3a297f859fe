// A group of tasks run by a bounded pool of worker threads, and the owner of those threads: at
// most `parallel` tasks run at once and at most `queue_capacity` wait for a worker. Every task
// gets a stop token; when the group is stopped (RequestStop, Stop, or its destruction) the tasks
// still waiting are dropped and the running ones are asked to end, which they do by checking the
// token between steps and by passing it to whatever blocks (child processes, sleeps, requests).
// The group then joins its workers, so no task outlives it. Add, Wait, WaitFor and RequestStop
// may be called from several threads; tasks must be thread-safe among themselves.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include "base/status.h"
#include "platform/clock.h"

namespace gleaner::platform {

class TaskGroup {
 public:
  using Task = std::function<Status(std::stop_token)>;

  // `parallel` workers (at least 1), started as tasks arrive; `queue_capacity` tasks may wait
  // (0: as many as there are workers). Bounded waits measure time on `clock` (the steady clock
  // when null).
  explicit TaskGroup(size_t parallel, size_t queue_capacity = 0, Clock* clock = nullptr);
  // Stop(): the tasks that did not end by now are asked to stop and joined.
  ~TaskGroup();
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // Queues `task`, waiting while the queue is full. Returns an error when the group was stopped
  // or a worker thread cannot be started ("task group: <reason>"); the task then does not run.
  [[nodiscard]] Status Add(Task task);
  // Like Add, but never waits: a full queue gives a kTooLarge error ("task group: queue full").
  [[nodiscard]] Status TryAdd(Task task);
  // Waits until every added task has ended. Returns the first error a task returned (or threw,
  // as "task failed: <what>"), or ok.
  [[nodiscard]] Status Wait();
  // Like Wait, but gives up after `timeout` with a kTimeout status; the tasks keep running.
  [[nodiscard]] Status WaitFor(std::chrono::nanoseconds timeout);
  // Asks the running tasks to stop and drops the queued ones; later Adds fail. Does not wait.
  void RequestStop();
  // RequestStop, then joins every worker (each ends when its task has ended).
  void Stop();

 private:
  void work();
  Status addLocked(std::unique_lock<std::mutex>& lock, Task task);

  const size_t parallel_;
  const size_t capacity_;
  Clock* const clock_;
  std::stop_source stop_;
  std::mutex mu_;
  std::condition_variable changed_;
  std::deque<Task> queue_;
  std::vector<std::thread> workers_;
  size_t idle_ = 0;
  size_t unfinished_ = 0;  // queued or running
  bool stopping_ = false;
  Status first_error_;
};

}  // namespace gleaner::platform
