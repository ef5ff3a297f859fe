// The per-thread CPU collector behind the "cpu" option: samples the runtime (collectors/
// cpu_sampler.h) and writes the snapshot "cpu_<pid>.txt" into the work folder. Follows the
// collector contract of collectors/collector.h. Not thread-safe: run one at a time.
#pragma once

#include <string>

#include "collectors/collector.h"
#include "collectors/cpu_sampler.h"

namespace gleaner::collectors {

// Returns the path of the snapshot written. Fails without writing when the process cannot be
// opened ("can't get process pid {}, {}"); when the per-thread sampling failed the file is still
// written (with the process-wide total) and the error "can't get cpu by thread, error {}" is
// returned in place of the path. jstack runs as RunJvmTool runs it (collectors/java_runner.h).
Result<std::string> CPUInfo(const Context& ctx, const discovery::VornProcess& vp,
                            const std::string& work_dir);

// CPUInfo with the sampling's outside world given (tests).
Result<std::string> CPUInfoWith(const discovery::VornProcess& vp, const std::string& work_dir,
                                const SamplerEnv& env);

}  // namespace gleaner::collectors
