// Running the JDK's tools (jcmd, jstack, jmap, java) and saving collector output. Thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/settings.h"
#include "base/status.h"
#include "collectors/collector.h"
#include "discovery/vorn_process.h"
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
// Every run is bounded (ToolBound): past the bound the tool's process group is killed.
// Errors: "empty binary name"; "can't get execute {} without Java JDK home"; "can't find {} Java JDK
// home {}"; and, on a refusal, a start failure, a non-zero exit, the bound or a stop,
// "Error on {} {}\n{}: <cause>" (program, argument vector, standard error; the cause as ToolError
// gives it, with its kind: kTimeout at the bound, kInterrupted at a stop). The outputs hold
// whatever was captured also when the run failed.
// A stop requested through `stop` kills the tool.
JavaRunOutput ExecuteJavaBinary(const platform::Env& env, const std::string& jdk_home,
                                const std::string& tool, const std::vector<std::string>& args,
                                const std::optional<platform::Identity>& owner, std::stop_token stop = {});

// Runs a JDK tool against the runtime of a collection run for the collector `collector`:
// ExecuteJavaBinary with vp's JDK home and owner ids and the context's stop token. A run that
// ends at its bound, or whose attach the JVM refused or did not answer (AttachNotSupportedException,
// "Unable to open socket file", "not responding"), marks the JVM as not answering in ctx.jvm();
// from then on no JDK tool of the run starts: the result is at once
// ErrCollectionSkipped(collector, "the JVM did not answer <first collector>: <its error>").
JavaRunOutput RunJvmTool(const Context& ctx, const discovery::VornProcess& vp, std::string_view collector,
                         const std::string& tool, const std::vector<std::string>& args);

// The bound of a JDK tool in the settings in force: jcmd and jstack GLEANER_JDK_TOOL_TIMEOUT, jmap
// (the heap dump) GLEANER_HEAP_DUMP_TIMEOUT, any other (java) GLEANER_COMMAND_TIMEOUT.
settings::TimeBound ToolBound(std::string_view tool);

// The failure of a child process that did not succeed: "Error on <program> <argv as a bracketed
// list>\n<standard error without its last line end>: <cause>". The cause, and the kind:
//  - cut at its bound, kTimeout: "<tool> did not end within <N> s and was killed (<setting> sets
//    this bound in seconds, 0 for none)", where <tool> is the base name of argv[0];
//  - stopped through its stop token, kInterrupted: "<tool> was stopped: the run was interrupted";
//  - otherwise kError: result.Describe().
Status ToolError(std::string_view program, const std::vector<std::string>& argv,
                 const platform::ProcessResult& result, const settings::TimeBound& bound);

// The error of a jstack run against `pid`, with a hint when jstack ran into its bound (kind
// kTimeout): "; kill -3 <pid> makes the JVM print its threads into its own standard output".
// Other errors unchanged.
Status WithThreadDumpHint(const Status& error, int32_t pid);

// Writes `content` to <work_dir>/<name> (mode 0600, replacing what was there) and returns that
// path. A file that could not be written whole (a full disk, a missing folder) is a failure:
// "Error written file <path>, <cause>", so that the collector reports it instead of an empty file.
Result<std::string> saveToFile(const std::string& work_dir, const std::string& name,
                               std::string_view content);

}  // namespace gleaner::collectors
