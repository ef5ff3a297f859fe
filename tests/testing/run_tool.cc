/*
 * Runs a tool through the platform's POSIX command runner with a time-out and reduces the outcome
 * to true or false. When the tool cannot start, `error` gets the runner's status message. When the
 * run fails, `error` gets the tool's file name, one chosen argument, the runner's description of
 * how it ended, and the captured output.
 */
#include "testing/run_tool.h"

#include <filesystem>

#include "platform/subprocess.h"

namespace gleaner::testing {

bool RunTool(const std::vector<std::string>& argv, size_t first_arg, std::chrono::seconds timeout,
             bool with_out, std::string* error) {
  platform::RunOptions opts;
  opts.timeout = timeout;
  auto r = platform::NewPosixCommandRunner()->Run(argv, opts);
  if (!r.ok()) {
    *error = r.status().message();
    return false;
  }
  if (!r->Succeeded()) {
    const std::string name = std::filesystem::path(argv[0]).filename().string();
    // A first_arg past the end leaves the argument empty, as in "openssl : ...".
    const std::string arg = first_arg < argv.size() ? argv[first_arg] : "";
    *error = name + " " + arg + ": " + r->Describe() + ": " + (with_out ? r->out : "") + r->err;
    return false;
  }
  return true;
}

}  // namespace gleaner::testing
