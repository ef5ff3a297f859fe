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
  argv[0] = launch->program;
  options.run_as = launch->run_as;
  return env.runner->Run(argv, options);
}

}  // namespace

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
  if (!std::filesystem::exists(program, ec) && !ec) {
    result.status = Status::Errorf("can't find {} Java JDK home {}", program, jdk_home);
    return result;
  }
  std::vector<std::string> argv = {tool};
  argv.insert(argv.end(), args.begin(), args.end());
  log::Debug("java: jcmd cmd={} {}", program, strings::BracketList(argv));

  platform::RunOptions options;
  options.stop = std::move(stop);
  auto run = startTool(env, program, argv, owner, options);
  if (!run.ok()) {
    result.status = Status::Errorf("Error on {} {}\n{}: {}", program, strings::BracketList(argv), "",
                                   run.status().message());
    return result;
  }
  if (run->out_truncated || run->err_truncated) {
    log::Warning("{} wrote more than {} bytes on an output; only the first are kept", program,
                 options.max_output);
  }
  result.out = std::move(run->out);
  result.err = std::move(run->err);
  if (!run->Succeeded()) {
    // The tool's last line end would put the exit status on a line of its own in the log.
    std::string_view err = result.err;
    while (!err.empty() && (err.back() == '\n' || err.back() == '\r')) err.remove_suffix(1);
    result.status =
        Status::Errorf("Error on {} {}\n{}: {}", program, strings::BracketList(argv), err, run->Describe());
  }
  return result;
}

Result<std::string> saveToFile(const std::string& work_dir, const std::string& name,
                               std::string_view content) {
  std::string path = fsutil::JoinPath({work_dir, name});
  Status written = fsutil::WritePrivateFile(path, content);
  if (!written.ok()) {
    log::Debug("Error written file {} {}", path, written.message());
    return Status::Errorf("Error written file {}, {}", path, written.message());
  }
  log::Debug("File written {}", path);
  return path;
}

}  // namespace gleaner::collectors
