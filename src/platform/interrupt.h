// The signals that ask the tool to stop (Ctrl-C's SIGINT, and SIGTERM and SIGHUP as sent by
// `timeout`, systemd or a dropped ssh session) as an event instead of the end of the process.
// While an InterruptWatch lives, each such signal is turned by the signal handler into one byte on
// a pipe (the handler does nothing else) and a watcher thread calls the owner's callback. At most
// one watch lives at a time; the callback runs on the watcher thread, so it must be thread-safe.
// Without a watch the signals keep their usual course (the process ends).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "base/status.h"

namespace gleaner::platform {

class InterruptWatch {
 public:
  // Installs the handler for SIGINT, SIGTERM and SIGHUP and starts the watcher; InterruptSignal()
  // reads 0 again. Fails when a watch already lives or the pipe or the handler cannot be set up
  // ("interrupt watch: <reason>").
  static Result<std::unique_ptr<InterruptWatch>> Start(std::function<void()> on_interrupt);

  // Restores the previous dispositions, then stops and joins the watcher (a callback that is
  // running is finished first).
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
  void* previous_actions_ = nullptr;  // the struct sigaction of each signal before Start
};

// The first signal that the watch living now, or the last one that lived, received (SIGINT,
// SIGTERM or SIGHUP); 0 when it received none. Set before the callback runs. Thread-safe.
int InterruptSignal();

// The signal's name as the shell's kill -l gives it after "SIG" ("SIGTERM"), or "signal <n>".
std::string SignalName(int signal);

// Sends SIGINT to this process, as a Ctrl-C on the terminal would (tests).
void RaiseInterrupt();
// Sends `signal` to this process (tests).
void RaiseSignal(int signal);

}  // namespace gleaner::platform
