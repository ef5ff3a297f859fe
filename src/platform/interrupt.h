// Ctrl-C (SIGINT) as an event instead of the end of the process. While an InterruptWatch lives,
// each SIGINT is turned by the signal handler into one byte on a pipe (the handler does nothing
// else) and a watcher thread calls the owner's callback. At most one watch lives at a time; the
// callback runs on the watcher thread, so it must be thread-safe.
#pragma once

#include <functional>
#include <memory>
#include <thread>

#include "base/status.h"

namespace gleaner::platform {

class InterruptWatch {
 public:
  // Installs the handler and starts the watcher. Fails when a watch already lives or the pipe or
  // the handler cannot be set up ("interrupt watch: <reason>").
  static Result<std::unique_ptr<InterruptWatch>> Start(std::function<void()> on_interrupt);

  // Restores the previous SIGINT disposition, then stops and joins the watcher (a callback that
  // is running is finished first).
  ~InterruptWatch();
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;

 private:
  InterruptWatch() = default;
  void watch();

  std::function<void()> on_interrupt_;
  int read_fd_ = -1;
  int write_fd_ = -1;
  std::thread watcher_;
  void* previous_action_ = nullptr;  // the struct sigaction in force before Start
};

// Sends SIGINT to this process, as a Ctrl-C on the terminal would (tests).
void RaiseInterrupt();

}  // namespace gleaner::platform
