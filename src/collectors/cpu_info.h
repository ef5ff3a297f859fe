// The per-thread CPU collector.
// Each follows the collector contract of collectors/collector.h. Not thread-safe: run one at a time.
#pragma once

#include <string>

#include "collectors/collector.h"

namespace gleaner::collectors {

Result<std::string> CPUInfo(const Context& ctx, const discovery::VornProcess& vp, const std::string& work_dir);

}  // namespace gleaner::collectors
