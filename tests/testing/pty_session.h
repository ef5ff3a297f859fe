// Runs a program (or a function in a child process) on a pseudo-terminal of its own, so that
// tests can type keys at terminal prompts and read what is drawn. Waits are bounded. Not
// thread-safe.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gleaner::testing {

class PtySession {
 public:
  PtySession() = default;
  ~PtySession();
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  // Starts argv[0] (a path) with `env` ("NAME=value", added to the environment; "NAME=" with
  // nothing after it removes NAME) in `cwd`, on a terminal of the given size.
  bool Start(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
             const std::string& cwd = "", int columns = 80, int rows = 24);
  // Runs `child` in a forked process on the terminal; its result is the exit code.
  bool StartFunction(const std::function<int()>& child, int columns = 80, int rows = 24);

  // Types bytes at the terminal.
  void Send(std::string_view bytes);
  // Reads until `text` shows in the output with style escapes removed, after the end of the
  // previous match; false when it did not come within `timeout`.
  bool WaitFor(std::string_view text, std::chrono::milliseconds timeout = std::chrono::seconds(60));
  // Waits for the program to end; gives its exit code (128 + signal when a signal ended it),
  // or nothing on time-out.
  std::optional<int> WaitExit(std::chrono::milliseconds timeout = std::chrono::seconds(120));

  // Everything the program drew, raw and with style escapes removed.
  const std::string& output() const { return output_; }
  std::string PlainOutput() const;
  pid_t pid() const { return pid_; }
  int master_fd() const { return master_; }

 private:
  bool fork(int columns, int rows);
  // Reads what is there within `wait`; false once the terminal is closed.
  bool readSome(std::chrono::milliseconds wait);

  int master_ = -1;
  pid_t pid_ = -1;
  std::optional<int> exit_code_;
  std::string output_;
  size_t matched_ = 0;  // position in PlainOutput() after the last match
};

// Removes terminal escape sequences (CSI and OSC) from `text`.
std::string StripEscapes(std::string_view text);

}  // namespace gleaner::testing
