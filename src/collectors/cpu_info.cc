/*
 * Takes a CPU snapshot of one runtime. CPUInfo routes jstack through the context's JVM tool runner
 * and hands off to CPUInfoWith, which composes the snapshot, writes it, and only then reports a
 * sampling error.
 */
#include "collectors/cpu_info.h"

#include "collectors/java_runner.h"

namespace gleaner::collectors {

Result<std::string> CPUInfo(const Context& ctx, const discovery::VornProcess& vp,
                            const std::string& work_dir) {
  // jstack goes through the run's JVM state: a JVM that stopped answering is not asked again.
  JavaToolRunner run_java = [&](const std::string&, const std::string& tool,
                                const std::vector<std::string>& args) {
    return RunJvmTool(ctx, vp, "CPUInfo", tool, args);
  };
  return CPUInfoWith(vp, work_dir, SamplerEnv{ctx.env(), ctx.stop(), run_java});
}

Result<std::string> CPUInfoWith(const discovery::VornProcess& vp, const std::string& work_dir,
                                const SamplerEnv& env) {
  auto snapshot = ComposeCPUSnapshot(vp, env);
  if (!snapshot.ok()) return snapshot.status();
  auto path = WriteCPUSnapshot(work_dir, vp.Pid, snapshot->text);
  if (!path.ok()) return path;
  // This is checked after the write, so the process-wide total stays in the file even when the
  // error replaces the path.
  if (!snapshot->error.ok()) return snapshot->error;
  return path;
}

}  // namespace gleaner::collectors
