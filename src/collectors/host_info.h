// Collectors of host, process and network facts.
// Each follows the collector contract of collectors/collector.h. Not thread-safe: run one at a time.
#pragma once

#include <string>

#include "collectors/collector.h"

namespace gleaner::collectors {

// OSInfo writes os_<pid>.txt: the hostname when it can be read, fixed os and arch, the usable
// processors, and memory in whole MiB with the used percentage. A failed memory query only leaves
// those lines out.
Result<std::string> OSInfo(const Context& ctx, const discovery::VornProcess& vp, const std::string& work_dir);
// SaveVornProcess writes vorn_process_<pid>.txt from the discovered process's fields alone. It
// ignores the context, so nothing in it is queried again.
Result<std::string> SaveVornProcess(const Context& ctx, const discovery::VornProcess& vp,
                                    const std::string& work_dir);
Result<std::string> NetworkConnections(const Context& ctx, const discovery::VornProcess& vp,
                                       const std::string& work_dir);
Result<std::string> NetworkAllConnections(const Context& ctx, const discovery::VornProcess& vp,
                                          const std::string& work_dir);
Result<std::string> NetworkInterfaces(const Context& ctx, const discovery::VornProcess& vp,
                                      const std::string& work_dir);
Result<std::string> LSOFListing(const Context& ctx, const discovery::VornProcess& vp,
                                const std::string& work_dir);
Result<std::string> LSOFAllListing(const Context& ctx, const discovery::VornProcess& vp,
                                   const std::string& work_dir);
Result<std::string> ULimitListing(const Context& ctx, const discovery::VornProcess& vp,
                                  const std::string& work_dir);
Result<std::string> SlashProcInfo(const Context& ctx, const discovery::VornProcess& vp,
                                  const std::string& work_dir);
Result<std::string> Sar(const Context& ctx, const discovery::VornProcess& vp, const std::string& work_dir);

}  // namespace gleaner::collectors
