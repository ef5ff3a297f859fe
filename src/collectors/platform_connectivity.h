// Connectivity tests to the management platform's endpoints.
// Each follows the collector contract of collectors/collector.h. Not thread-safe: run one at a time.
#pragma once

#include <string>

#include "collectors/collector.h"

namespace gleaner::collectors {

Result<std::string> CheckConnections(const Context& ctx, const discovery::VornProcess& vp,
                                     const std::string& work_dir);
Result<std::string> CheckCertificateChain(const Context& ctx, const discovery::VornProcess& vp,
                                          const std::string& work_dir);

}  // namespace gleaner::collectors
