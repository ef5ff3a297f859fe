// The tool's way to the operating system, handed down explicitly: the command builds its work
// from one Env, made once in main from the real parts (RealEnv); tests fill one with fakes. An
// Env only points at its parts, which its maker owns and keeps alive while the Env is used.
// Every part is thread-safe, except the terminal, which one thread uses at a time.
#pragma once

#include <memory>

#include "platform/clock.h"
#include "platform/cpu_times.h"
#include "platform/network.h"
#include "platform/subprocess.h"
#include "platform/system.h"
#include "platform/terminal.h"

namespace gleaner::platform {

struct Env {
  System* system = nullptr;         // processes and the machine
  CommandRunner* runner = nullptr;  // child processes
  Network* network = nullptr;       // sockets and interfaces
  CPUTimes* cpu_times = nullptr;    // CPU time per process and thread
  Clock* clock = nullptr;           // wall and monotonic time, sleeps
  Terminal* terminal = nullptr;     // the interactive terminal of the prompts
};

// The real parts, owned: /proc, POSIX child processes, the machine's clocks, the console.
class RealEnv {
 public:
  RealEnv();
  RealEnv(const RealEnv&) = delete;
  RealEnv& operator=(const RealEnv&) = delete;

  const Env& env() const { return env_; }

 private:
  std::unique_ptr<System> system_;
  std::unique_ptr<CommandRunner> runner_;
  std::unique_ptr<Network> network_;
  std::unique_ptr<CPUTimes> cpu_times_;
  std::unique_ptr<Clock> clock_;
  std::unique_ptr<Terminal> terminal_;
  Env env_;
};

}  // namespace gleaner::platform
