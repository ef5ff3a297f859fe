// A group of tasks run by a bounded pool of worker threads: at most `parallel` tasks run at once
// and Add waits while the queue is full (it holds at most `parallel` tasks waiting for a worker).
// Wait returns when every task added so far has ended, with the first task error. Add, Wait and
// WaitFor may be called from several threads; tasks must be thread-safe among themselves.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "base/status.h"

namespace gleaner {

class TaskGroup {
 public:
  using Task = std::function<Status()>;

  // `parallel` is the number of worker threads (at least 1), started as tasks arrive.
  explicit TaskGroup(size_t parallel);
  // Waits for the tasks still queued or running, then ends the workers.
  ~TaskGroup();
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // Queues `task`, waiting while the queue is full. Returns an error when the group is closed or
  // a worker thread cannot be started ("task group: <reason>"); the task then does not run.
  Status Add(Task task);
  // Waits until every added task has ended. Returns the first error a task returned (or threw,
  // as "task failed: <what>"), or ok.
  Status Wait();
  // Like Wait, but gives up after `timeout` with a kTimeout status; the tasks keep running.
  Status WaitFor(std::chrono::nanoseconds timeout);
  // Waits for the tasks and ends the workers; later Adds fail.
  void Close();

 private:
  void work();

  const size_t parallel_;
  std::mutex mu_;
  std::condition_variable changed_;
  std::deque<Task> queue_;
  std::vector<std::thread> workers_;
  size_t idle_ = 0;
  size_t unfinished_ = 0;  // queued or running
  bool closing_ = false;
  Status first_error_;
};

}  // namespace gleaner
