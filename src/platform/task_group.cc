/*
 * Runs added tasks on at most parallel_ lazily started threads that are fed from a bounded queue
 * under mu_. Each change is broadcast on changed_, which adders, workers and waiters all recheck.
 * unfinished_ counts queued plus running tasks for Wait, and RequestStop clears the queue and
 * fires the stop source before Stop joins the workers.
 */
#include "platform/task_group.h"

#include <exception>

namespace gleaner::platform {

// Zero is mapped to the smallest workable value: TaskGroup(0, 0) gets one worker and room for one
// waiting task.
TaskGroup::TaskGroup(size_t parallel, size_t queue_capacity, Clock* clock)
    : parallel_(parallel == 0 ? 1 : parallel),
      capacity_(queue_capacity == 0 ? parallel_ : queue_capacity),
      clock_(clock) {}

TaskGroup::~TaskGroup() { Stop(); }

Status TaskGroup::Add(Task task) {
  std::unique_lock lock(mu_);
  changed_.wait(lock, [&] { return stopping_ || queue_.size() < capacity_; });
  return addLocked(lock, std::move(task));
}

Status TaskGroup::TryAdd(Task task) {
  std::unique_lock lock(mu_);
  // A stopped group skips the full-queue check, so addLocked reports "stopped" rather than
  // kTooLarge.
  if (!stopping_ && queue_.size() >= capacity_) {
    return Status::Make(Status::Kind::kTooLarge, "task group: queue full");
  }
  return addLocked(lock, std::move(task));
}

Status TaskGroup::addLocked(std::unique_lock<std::mutex>&, Task task) {
  if (stopping_) return Status::Error("task group: stopped");
  // A thread starts only when no worker is idle in work(); with parallel 4 and one of two workers
  // idle, the task goes to that idle worker.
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
    changed_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    --idle_;
    if (queue_.empty()) return;  // stopping with nothing left
    Task task = std::move(queue_.front());
    queue_.pop_front();
    changed_.notify_all();  // room in the queue
    std::stop_token token = stop_.get_token();
    lock.unlock();
    Status s;
    try {
      s = task(token);
    } catch (const std::exception& e) {
      s = Status::Errorf("task failed: {}", e.what());
    } catch (...) {
      s = Status::Error("task failed");
    }
    // Destroys the callable before relocking, so whatever it captured is released without mu_
    // held.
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
  if (clock_ == nullptr) {
    if (!changed_.wait_for(lock, timeout, [&] { return unfinished_ == 0; })) {
      return Status::Make(Status::Kind::kTimeout, "task group: tasks still running");
    }
    return first_error_;
  }
  const auto deadline = clock_->Monotonic() + timeout;
  while (unfinished_ != 0) {
    if (clock_->Monotonic() >= deadline) {
      return Status::Make(Status::Kind::kTimeout, "task group: tasks still running");
    }
    clock_->WaitUntil(changed_, lock, deadline);
  }
  return first_error_;
}

void TaskGroup::RequestStop() {
  std::lock_guard lock(mu_);
  stopping_ = true;
  // Dropped tasks never run, so they leave unfinished_ here; running ones stay counted until their
  // workers finish them.
  unfinished_ -= queue_.size();
  queue_.clear();
  stop_.request_stop();
  changed_.notify_all();
}

void TaskGroup::Stop() {
  RequestStop();
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mu_);
    // The vector is taken out under the lock and joined outside it, since exiting workers need
    // mu_; a second Stop finds it empty.
    workers.swap(workers_);
  }
  for (auto& w : workers) w.join();
}

}  // namespace gleaner::platform
