#include "collectors/cpu_info.h"

namespace gleaner::collectors {

Result<std::string> CPUInfo(const Context& ctx, const discovery::VornProcess& vp,
                            const std::string& work_dir) {
  return CPUInfoWith(vp, work_dir, SamplerEnv{ctx.env()});
}

Result<std::string> CPUInfoWith(const discovery::VornProcess& vp, const std::string& work_dir,
                                const SamplerEnv& env) {
  auto snapshot = ComposeCPUSnapshot(vp, env);
  if (!snapshot.ok()) return snapshot.status();
  auto path = WriteCPUSnapshot(work_dir, vp.Pid, snapshot->text);
  if (!path.ok()) return path;
  if (!snapshot->error.ok()) return snapshot->error;
  return path;
}

}  // namespace gleaner::collectors
