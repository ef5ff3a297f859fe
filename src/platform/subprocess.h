// Child processes started from an argument vector (never through a shell), with standard output
// and standard error captured in full without deadlock. `CommandRunner` is an interface so that
// tests can answer calls without starting programs. Implementations are thread-safe.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/status.h"

namespace gleaner::platform {

struct ProcessResult {
  std::string out;     // captured standard output
  std::string err;     // captured standard error
  int exit_code = -1;  // exit status, or -1 when ended by a signal
  int signal = 0;      // the ending signal, 0 when it exited
  bool timed_out = false;

  bool Succeeded() const { return exit_code == 0 && signal == 0 && !timed_out; }
  // "exit status N", "signal: killed" and the like, for error texts.
  std::string Describe() const;
};

struct RunOptions {
  // Ends the child (SIGKILL) when it runs longer; no limit when empty.
  std::optional<std::chrono::milliseconds> timeout;
  // Sends standard error to the bit bucket instead of capturing it, and likewise for output.
  bool discard_out = false;
  bool discard_err = false;
  std::string working_dir;  // empty: inherit
};

class CommandRunner {
 public:
  virtual ~CommandRunner() = default;
  // Runs argv[0] (a path, or a name looked up in PATH) with the arguments argv[1..].
  // Fails only when the program cannot be started; a non-zero exit is reported in the result.
  virtual Result<ProcessResult> Run(const std::vector<std::string>& argv, const RunOptions& options) = 0;
};

std::unique_ptr<CommandRunner> NewPosixCommandRunner();

// The process-wide runner (a POSIX runner unless replaced).
CommandRunner& DefaultRunner();
// Replaces the process-wide runner (tests); nullptr restores the real one.
void SetDefaultRunner(std::unique_ptr<CommandRunner> runner);

}  // namespace gleaner::platform
