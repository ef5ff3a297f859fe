// Runs a command-line tool that a test fixture needs (openssl, keytool, ...) and turns its outcome
// into a yes or no with a reason. Thread-safe.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace gleaner::testing {

// Runs `argv` under the bound `timeout`. Returns true when it exited with 0; otherwise false with
// `error` set to "<argv[0] name> <argv[first_arg]>: <how it ended>: <its output>" (or the start
// failure), where the output is the standard error, preceded by the standard output when
// `with_out` is set.
bool RunTool(const std::vector<std::string>& argv, size_t first_arg, std::chrono::seconds timeout,
             bool with_out, std::string* error);

}  // namespace gleaner::testing
