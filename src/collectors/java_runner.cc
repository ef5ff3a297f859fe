/*
 * Runs JDK tools from the runtime's SDK home against a JVM and saves collector text.
 * ExecuteJavaBinary builds <jdk_home>/bin/<tool> and bounds it with ToolBound's time limit. It
 * starts the tool under the program and identity chosen by PlanRuntimeLaunch, and turns a failed
 * run into a ToolError status. RunJvmTool adds the memory in ctx.jvm() of a JVM that did not
 * answer, so once one tool shows this, later tools are skipped rather than each waiting out its
 * bound.
 */
#include "collectors/java_runner.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "base/logger.h"
#include "base/strings.h"
#include "discovery/runtime_launch.h"
#include "fsutil/file_helper.h"
#include "fsutil/paths.h"
#include "platform/subprocess.h"
#include "platform/system.h"

namespace gleaner::collectors {

namespace {

// Runs the tool as runtime_launch.h decides (`options` gets the ids); fails when it may not run.
Result<platform::ProcessResult> startTool(const platform::Env& env, const std::string& program,
                                          std::vector<std::string> argv,
                                          const std::optional<platform::Identity>& owner,
                                          platform::RunOptions& options) {
  auto launch = discovery::PlanRuntimeLaunch(program, owner, env.system->CurrentIdentity());
  if (!launch.ok()) return launch.status();
  // The plan may replace both the program path and the identity it runs as; argv[0] carries the
  // planned program.
  argv[0] = launch->program;
  options.run_as = launch->run_as;
  return env.runner->Run(argv, options);
}

// The tool's base name, as the bound's message names it.
std::string_view toolName(std::string_view program) {
  // "/opt/jdk/bin/jcmd" gives "jcmd"; a name without a slash is returned as is.
  size_t slash = program.rfind('/');
  return slash == std::string_view::npos ? program : program.substr(slash + 1);
}

}  // namespace

settings::TimeBound ToolBound(std::string_view tool) {
  settings::Bound which = settings::Bound::kCommand;
  // jcmd and jstack take the JDK tool bound, jmap the heap dump bound, and any other tool the
  // command bound, all read from the current settings.
  if (tool == "jcmd" || tool == "jstack") which = settings::Bound::kJdkTool;
  if (tool == "jmap") which = settings::Bound::kHeapDump;
  return settings::BoundOf(settings::Current(), which);
}

Status ToolError(std::string_view program, const std::vector<std::string>& argv,
                 const platform::ProcessResult& result, const settings::TimeBound& bound) {
  Status cause = Status::Error(result.Describe());
  // argv[0] holds the bare tool name, so a non-empty argv names the tool; otherwise the base name
  // of program is used.
  std::string_view tool = toolName(argv.empty() ? program : std::string_view(argv[0]));
  // The timeout is checked first, so a run that both timed out and was stopped reports kTimeout; a
  // plain failure keeps the generic error kind.
  if (result.timed_out) {
    cause = Status::Make(Status::Kind::kTimeout,
                         fmt::format("{} did not end within {} s and was killed ({} sets this bound in "
                                     "seconds, 0 for none)",
                                     tool, bound.limit.count(), bound.setting));
  } else if (result.stopped) {
    cause = Status::Make(Status::Kind::kInterrupted,
                         fmt::format("{} was stopped: the run was interrupted", tool));
  }
  // The tool's last line end would put the cause on a line of its own in the log.
  std::string_view err = result.err;
  while (!err.empty() && (err.back() == '\n' || err.back() == '\r')) err.remove_suffix(1);
  // The message runs "Error on <program> [args]", then on the next line the tool's stderr, a colon
  // and the cause.
  return Status::Make(cause.kind(), fmt::format("Error on {} {}\n{}: {}", program, strings::BracketList(argv),
                                                err, cause.message()));
}

Status WithThreadDumpHint(const Status& error, int32_t pid) {
  // The hint is added only to timeouts; every other status is returned unchanged.
  if (!error.Is(Status::Kind::kTimeout)) return error;
  return Status::Make(
      error.kind(), fmt::format("{}; kill -3 {} makes the JVM print its threads into its own standard output",
                                error.message(), pid));
}

JavaRunOutput ExecuteJavaBinary(const platform::Env& env, const std::string& jdk_home,
                                const std::string& tool, const std::vector<std::string>& args,
                                const std::optional<platform::Identity>& owner, std::stop_token stop) {
  JavaRunOutput result;
  if (tool.empty()) {
    result.status = Status::Error("empty binary name");
    return result;
  }
  if (jdk_home.empty()) {
    result.status = Status::Errorf("can't get execute {} without Java JDK home", tool);
    return result;
  }
  std::string program = fsutil::JoinPath({jdk_home, "bin", tool});
  std::error_code ec;
  // The tool is reported missing only when the check succeeded. If the check itself fails, the run
  // goes ahead and its own failure is reported.
  if (!std::filesystem::exists(program, ec) && !ec) {
    result.status = Status::Errorf("can't find {} Java JDK home {}", program, jdk_home);
    return result;
  }
  std::vector<std::string> argv = {tool};
  argv.insert(argv.end(), args.begin(), args.end());
  log::Debug("java: jcmd cmd={} {}", program, strings::BracketList(argv));

  const settings::TimeBound bound = ToolBound(tool);
  platform::RunOptions options;
  options.timeout = bound.Timeout();
  options.stop = std::move(stop);
  auto run = startTool(env, program, argv, owner, options);
  if (!run.ok()) {
    // The empty stderr slot gives this the same shape as a ToolError message.
    result.status = Status::Errorf("Error on {} {}\n{}: {}", program, strings::BracketList(argv), "",
                                   run.status().message());
    return result;
  }
  if (run->out_truncated || run->err_truncated) {
    log::Warning("{} wrote more than {} bytes on an output; only the first are kept", program,
                 options.max_output);
  }
  // out and err are kept even when the run fails, so callers still get what the tool wrote.
  if (!run->Succeeded()) result.status = ToolError(program, argv, *run, bound);
  result.out = std::move(run->out);
  result.err = std::move(run->err);
  return result;
}

namespace {

// Whether a failed run says that the JVM does not answer its tools at all.
bool jvmDidNotAnswer(const JavaRunOutput& run) {
  // A timeout always counts as no answer; a run that succeeded or was interrupted never does.
  if (run.status.Is(Status::Kind::kTimeout)) return true;
  if (run.status.ok() || run.status.Is(Status::Kind::kInterrupted)) return false;
  // Otherwise the lowercased stdout and stderr together are searched for any of the signs below.
  std::string said = strings::ToLower(run.out + "\n" + run.err);
  for (std::string_view sign :
       {"attachnotsupportedexception", "unable to open socket file", "not responding", "doesn't respond"}) {
    if (strings::Contains(said, sign)) return true;
  }
  return false;
}

}  // namespace

JavaRunOutput RunJvmTool(const Context& ctx, const discovery::VornProcess& vp, std::string_view collector,
                         const std::string& tool, const std::vector<std::string>& args) {
  // Once a JVM is marked unresponsive, each later tool is skipped at once without being started.
  if (Status earlier = ctx.jvm().Unresponsive(); !earlier.ok()) {
    return JavaRunOutput{"", "",
                         ErrCollectionSkipped(collector, "the JVM did not answer " + earlier.message())};
  }
  JavaRunOutput run = ExecuteJavaBinary(ctx.env(), vp.JavaSdkHome, tool, args, vp.OwnerIds, ctx.stop());
  // The mark keeps the failing status wrapped with the collector's name; it is read back by the
  // check above.
  if (jvmDidNotAnswer(run)) ctx.jvm().MarkUnresponsive(run.status.Wrap(collector));
  return run;
}

Result<std::string> saveToFile(const std::string& work_dir, const std::string& name,
                               std::string_view content) {
  std::string path = fsutil::JoinPath({work_dir, name});
  // The file is written through WritePrivateFile; its failure gives an error naming the full path.
  Status written = fsutil::WritePrivateFile(path, content);
  if (!written.ok()) {
    log::Debug("Error written file {} {}", path, written.message());
    return Status::Errorf("Error written file {}, {}", path, written.message());
  }
  log::Debug("File written {}", path);
  return path;
}

}  // namespace gleaner::collectors
