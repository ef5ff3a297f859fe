// Collectors that copy folders and files of the runtime home into the work folder.
// Each follows the collector contract of collectors/collector.h. Not thread-safe: run one at a time.
#pragma once

#include <string>

#include "collectors/collector.h"

namespace gleaner::collectors {

Result<std::string> ExtractAppsFolder(const Context& ctx, const discovery::VornProcess& vp, const std::string& work_dir);
Result<std::string> ExtractDomainsFolder(const Context& ctx, const discovery::VornProcess& vp, const std::string& work_dir);
Result<std::string> ExtractPoliciesFolder(const Context& ctx, const discovery::VornProcess& vp, const std::string& work_dir);
Result<std::string> ExtractConfFolder(const Context& ctx, const discovery::VornProcess& vp, const std::string& work_dir);
Result<std::string> ExtractDotVornFolder(const Context& ctx, const discovery::VornProcess& vp, const std::string& work_dir);
Result<std::string> ExtractClusterConfiguration(const Context& ctx, const discovery::VornProcess& vp, const std::string& work_dir);
Result<std::string> ExtractPlugins(const Context& ctx, const discovery::VornProcess& vp, const std::string& work_dir);
Result<std::string> ExtractNMFolder(const Context& ctx, const discovery::VornProcess& vp, const std::string& work_dir);
Result<std::string> ExtractLogsFolder(const Context& ctx, const discovery::VornProcess& vp, const std::string& work_dir);

}  // namespace gleaner::collectors
