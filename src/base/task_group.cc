/*
 * Runs queued tasks on worker threads that Add starts lazily, up to parallel_. All state sits
 * under one mutex with one condition variable that every change notifies, and each waiter rechecks
 * its own predicate. unfinished_ counts a task from Add until a worker has ended it; Wait, WaitFor
 * and Close wait for it to reach zero.
 */
#include "base/task_group.h"

#include <exception>

namespace gleaner {

// Zero is raised to one, so at least one worker can start.
TaskGroup::TaskGroup(size_t parallel) : parallel_(parallel == 0 ? 1 : parallel) {}

TaskGroup::~TaskGroup() { Close(); }

Status TaskGroup::Add(Task task) {
  std::unique_lock lock(mu_);
  changed_.wait(lock, [&] { return closing_ || queue_.size() < parallel_; });
  if (closing_) return Status::Error("task group: closed");
  // A new worker starts only when none is idle, so parked workers are reused and the threads never
  // exceed parallel_.
  if (idle_ == 0 && workers_.size() < parallel_) {
    try {
      workers_.emplace_back([this] { work(); });
    } catch (const std::exception& e) {
      if (workers_.empty()) return Status::Errorf("task group: {}", e.what());
      // The running workers will take the task.
    }
  }
  queue_.push_back(std::move(task));
  ++unfinished_;
  changed_.notify_all();
  return Status::Ok();
}

void TaskGroup::work() {
  std::unique_lock lock(mu_);
  for (;;) {
    ++idle_;
    // idle_ counts workers parked here; Add reads it to decide whether to start another.
    changed_.wait(lock, [&] { return closing_ || !queue_.empty(); });
    --idle_;
    if (queue_.empty()) return;  // closing with nothing left
    Task task = std::move(queue_.front());
    queue_.pop_front();
    changed_.notify_all();  // room in the queue
    lock.unlock();
    Status s;
    try {
      s = task();
    } catch (const std::exception& e) {
      s = Status::Errorf("task failed: {}", e.what());
    } catch (...) {
      s = Status::Error("task failed");
    }
    // The task is destroyed before the lock is retaken, so whatever it captured is released
    // outside the lock.
    task = nullptr;
    lock.lock();
    if (!s.ok() && first_error_.ok()) first_error_ = s;
    --unfinished_;
    changed_.notify_all();
  }
}

Status TaskGroup::Wait() {
  std::unique_lock lock(mu_);
  changed_.wait(lock, [&] { return unfinished_ == 0; });
  return first_error_;
}

Status TaskGroup::WaitFor(std::chrono::nanoseconds timeout) {
  std::unique_lock lock(mu_);
  if (!changed_.wait_for(lock, timeout, [&] { return unfinished_ == 0; })) {
    return Status::Make(Status::Kind::kTimeout, "task group: tasks still running");
  }
  return first_error_;
}

void TaskGroup::Close() {
  std::vector<std::thread> workers;
  {
    std::unique_lock lock(mu_);
    // closing_ is set only after the work has drained, so queued tasks still run; the joins happen
    // after the lock is released because exiting workers need it.
    changed_.wait(lock, [&] { return unfinished_ == 0; });
    closing_ = true;
    changed_.notify_all();
    workers.swap(workers_);
  }
  for (auto& w : workers) w.join();
}

}  // namespace gleaner
