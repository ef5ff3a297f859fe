// Running the JDK's tools (jcmd, jstack, jmap, java) and saving collector output. Thread-safe.
#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "platform/env.h"
#include "platform/identity.h"

namespace gleaner::collectors {

struct JavaRunOutput {
  std::string out;  // standard output, whole
  std::string err;  // standard error, whole
  Status status;    // ok when the tool ran and exited 0
};

// Runs <jdk_home>/bin/<tool> with `args` (no shell) and captures both outputs (each up to
// platform::kDefaultMaxOutput; a cut is logged). `owner` holds the ids of the runtime's process
// (VornProcess::OwnerIds; empty when none is running): the program runs as discovery/runtime_launch.h
// decides, with the owner's ids when that is another account and the tool is root, and not at all
// when the tool cannot switch or when it would run with our ids a file another account can change.
// Errors: "empty binary name"; "can't get execute %s without Java JDK home"; "can't find %s Java JDK
// home %s"; and, on a refusal, a start failure or non-zero exit, "Error on %s %v\n%s: <cause>"
// (program, argument vector, standard error). The outputs hold whatever was captured also when the
// run failed.
// A stop requested through `stop` kills the tool (the error then says so).
JavaRunOutput ExecuteJavaBinary(const platform::Env& env, const std::string& jdk_home,
                                const std::string& tool, const std::vector<std::string>& args,
                                const std::optional<platform::Identity>& owner, std::stop_token stop = {});

// Writes `content` to <work_dir>/<name> (mode 0600, replacing what was there) and returns that
// path. A file that could not be written whole (a full disk, a missing folder) is a failure:
// "Error written file <path>, <cause>", so that the collector reports it instead of an empty file.
Result<std::string> saveToFile(const std::string& work_dir, const std::string& name,
                               std::string_view content);

}  // namespace gleaner::collectors
