// A CommandRunner for tests that answers calls from a table instead of starting programs, and
// records every call; give it to the test's environment (env.runner).
// Thread-safe.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/subprocess.h"

namespace gleaner::testing {

class FakeRunner : public platform::CommandRunner {
 public:
  // Calls whose argument vector starts with `argv_prefix` get `result` (the latest matching
  // answer wins). Calls without an answer fail as a program that cannot be started.
  void Answer(std::vector<std::string> argv_prefix, platform::ProcessResult result);
  // Shorthand: exit status 0 with the given outputs.
  void AnswerOk(std::vector<std::string> argv_prefix, std::string out, std::string err = "");
  // Calls that start with `argv_prefix` fail to start with `error` (a program refused, say).
  void Fail(std::vector<std::string> argv_prefix, Status error);

  Result<platform::ProcessResult> Run(const std::vector<std::string>& argv,
                                      const platform::RunOptions& options) override;

  std::vector<std::vector<std::string>> calls() const;
  // The options of every call, in the order of calls().
  std::vector<platform::RunOptions> options() const;

 private:
  mutable std::mutex mu_;
  std::vector<std::pair<std::vector<std::string>, Result<platform::ProcessResult>>> answers_;
  std::vector<std::vector<std::string>> calls_;
  std::vector<platform::RunOptions> options_;
};

}  // namespace gleaner::testing
