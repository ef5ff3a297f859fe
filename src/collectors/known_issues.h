// The known-issues collector: project files of the applications checked against the asset catalogue.
// Each follows the collector contract of collectors/collector.h. Not thread-safe: run one at a time.
#pragma once

#include <string>

#include "collectors/collector.h"

namespace gleaner::collectors {

Result<std::string> KnownIssues(const Context& ctx, const discovery::VornProcess& vp, const std::string& work_dir);

}  // namespace gleaner::collectors
