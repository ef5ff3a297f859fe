/*
 * Answers commands from a table of argv prefixes and records each call with its options, all under
 * one mutex. Answer, AnswerOk and Fail append to the table. Run searches it from the newest entry
 * backward, so a later entry overrides any earlier one that matches the same call.
 */
#include "testing/fake_runner.h"

#include <algorithm>
#include <memory>

namespace gleaner::testing {

void FakeRunner::Answer(std::vector<std::string> argv_prefix, platform::ProcessResult result) {
  std::lock_guard<std::mutex> lock(mu_);
  answers_.emplace_back(std::move(argv_prefix), std::move(result));
}

void FakeRunner::AnswerOk(std::vector<std::string> argv_prefix, std::string out, std::string err) {
  platform::ProcessResult result;
  result.out = std::move(out);
  result.err = std::move(err);
  result.exit_code = 0;
  Answer(std::move(argv_prefix), std::move(result));
}

void FakeRunner::Fail(std::vector<std::string> argv_prefix, Status error) {
  std::lock_guard<std::mutex> lock(mu_);
  answers_.emplace_back(std::move(argv_prefix), std::move(error));
}

Result<platform::ProcessResult> FakeRunner::Run(const std::vector<std::string>& argv,
                                                const platform::RunOptions& options) {
  std::lock_guard<std::mutex> lock(mu_);
  calls_.push_back(argv);
  options_.push_back(options);
  // Example: after answering {"git"} and then {"git","log"}, "git log -1" gets the second answer
  // and "git status" gets the first. An empty prefix matches every call.
  for (auto it = answers_.rbegin(); it != answers_.rend(); ++it) {
    const auto& prefix = it->first;
    if (prefix.size() <= argv.size() && std::equal(prefix.begin(), prefix.end(), argv.begin())) {
      if (!it->second.ok()) return it->second.status();
      platform::ProcessResult result = *it->second;
      // Output the caller asked to discard is cleared in the copy, which leaves the table entry
      // whole for later calls.
      if (options.discard_out) result.out.clear();
      if (options.discard_err) result.err.clear();
      return result;
    }
  }
  return Status::Make(Status::Kind::kNotFound,
                      "exec: \"" + (argv.empty() ? "" : argv[0]) + "\": executable file not found in $PATH");
}

std::vector<std::vector<std::string>> FakeRunner::calls() const {
  std::lock_guard<std::mutex> lock(mu_);
  return calls_;
}

std::vector<platform::RunOptions> FakeRunner::options() const {
  std::lock_guard<std::mutex> lock(mu_);
  return options_;
}

}  // namespace gleaner::testing
