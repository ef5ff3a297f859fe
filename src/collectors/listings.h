// Collectors that list the runtime home (flat with digests, as a tree) and its disk usage.
// Each follows the collector contract of collectors/collector.h. Not thread-safe: run one at a time.
#pragma once

#include <string>

#include "collectors/collector.h"

namespace gleaner::collectors {

Result<std::string> FilesListing(const Context& ctx, const discovery::VornProcess& vp,
                                 const std::string& work_dir);
Result<std::string> TreeListing(const Context& ctx, const discovery::VornProcess& vp,
                                const std::string& work_dir);
Result<std::string> DiskUsage(const Context& ctx, const discovery::VornProcess& vp,
                              const std::string& work_dir);

}  // namespace gleaner::collectors
