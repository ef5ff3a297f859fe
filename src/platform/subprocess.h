// Child processes started from an argument vector (never through a shell), with standard output
// and standard error captured without deadlock and within a size cap. A child can be started
// under another account's ids and under a time bound. Every child is a stranger: it starts a
// session of its own (no controlling terminal: it can neither open /dev/tty nor read, write or
// push input into the terminal the tool runs on), with /dev/null as standard input and no
// descriptor of ours but its output pipes; as its session's leader it leads a process group,
// which is killed whole when the bound passes. `CommandRunner` is an interface so that tests can answer
// calls without starting programs. Implementations are thread-safe.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "base/status.h"
#include "platform/identity.h"

namespace gleaner::platform {

// The most each captured output keeps unless RunOptions says otherwise.
inline constexpr size_t kDefaultMaxOutput = size_t{64} << 20;

struct ProcessResult {
  std::string out;     // captured standard output
  std::string err;     // captured standard error
  int exit_code = -1;  // exit status, or -1 when ended by a signal
  int signal = 0;      // the ending signal, 0 when it exited
  bool timed_out = false;
  // The run's stop token asked the child to end: its group was killed.
  bool stopped = false;
  // The child wrote more than RunOptions::max_output: the capture holds the first bytes only.
  bool out_truncated = false;
  bool err_truncated = false;

  bool Succeeded() const { return exit_code == 0 && signal == 0 && !timed_out && !stopped; }
  // "exit status N", "signal: killed" and the like, for error texts.
  std::string Describe() const;
};

struct RunOptions {
  // Kills the child's whole process group (SIGKILL) when it runs longer, and stops reading its
  // outputs then (descendants that left the group cannot hold the run open); no limit when empty.
  std::optional<std::chrono::milliseconds> timeout;
  // Sends standard error to the bit bucket instead of capturing it, and likewise for output.
  bool discard_out = false;
  bool discard_err = false;
  std::string working_dir;  // empty: inherit
  // The account the child runs as: set in the child before the program starts (supplementary
  // groups, then group id, then user id). When any step fails the program is not started and
  // Run fails with "can't run <program> as uid <N>: <step>: <reason>". Such a child gets only
  // PATH, LANG, LANGUAGE, LC_* and TZ of our environment. Empty: the tool's own ids and
  // environment.
  std::optional<Identity> run_as;
  // Bytes kept of each captured output; the rest is read and dropped (see *_truncated).
  size_t max_output = kDefaultMaxOutput;
  // When stop is requested the child's group is killed as at the time bound (the result says
  // `stopped`): the owner of an abandoned task ends its child this way.
  std::stop_token stop;
};

class CommandRunner {
 public:
  virtual ~CommandRunner() = default;
  // Runs argv[0] (a path, or a name that FindTrustedProgram finds in PATH: in absolute folders
  // only, and only a program that nobody but root and the tool's account can change) with the
  // arguments argv[1..], in a session of its own with /dev/null as standard input and none of the
  // tool's other open files. Fails only when the program cannot be started (kind kNotFound when
  // the name is in no folder of PATH; also when the program found is not trusted or cannot be
  // given the requested ids); a non-zero exit or the time bound is reported in the result.
  virtual Result<ProcessResult> Run(const std::vector<std::string>& argv, const RunOptions& options) = 0;
};

std::unique_ptr<CommandRunner> NewPosixCommandRunner();

}  // namespace gleaner::platform
