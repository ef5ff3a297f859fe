// Collectors that copy folders and files of the runtime home into the work folder, within the
// run's copy account (Context::copies: a total budget, a per-file cap, a depth bound; what does not
// fit is left out and noted for the manifest). The logs follow collectors/log_copy.h within their
// own budget (--logsmaxtotalsize) as well. Each follows the collector contract of
// collectors/collector.h. Not thread-safe: run one at a time.
#pragma once

#include <string>

#include "collectors/collector.h"

namespace gleaner::collectors {

Result<std::string> ExtractAppsFolder(const Context& ctx, const discovery::VornProcess& vp,
                                      const std::string& work_dir);
Result<std::string> ExtractDomainsFolder(const Context& ctx, const discovery::VornProcess& vp,
                                         const std::string& work_dir);
Result<std::string> ExtractPoliciesFolder(const Context& ctx, const discovery::VornProcess& vp,
                                          const std::string& work_dir);
Result<std::string> ExtractConfFolder(const Context& ctx, const discovery::VornProcess& vp,
                                      const std::string& work_dir);
Result<std::string> ExtractDotVornFolder(const Context& ctx, const discovery::VornProcess& vp,
                                         const std::string& work_dir);
Result<std::string> ExtractClusterConfiguration(const Context& ctx, const discovery::VornProcess& vp,
                                                const std::string& work_dir);
Result<std::string> ExtractPlugins(const Context& ctx, const discovery::VornProcess& vp,
                                   const std::string& work_dir);
Result<std::string> ExtractNMFolder(const Context& ctx, const discovery::VornProcess& vp,
                                    const std::string& work_dir);
// The outcome of extractFileFromVornHome: the message "Found {} files matching {} in {}", and a
// failed status: "Vorn home is required" (no message), or "couldn't copy {} files" (with the message).
struct FileExtraction {
  std::string message;
  Status status;
};

// Copies every file of <home>/<folder> whose name matches `pattern` (fsutil/wildcard.h) flat into
// the work folder within `account` (a file larger than it allows is left out and noted); a copy
// that fails (an existing destination too) is logged and counted. No match at all is a success
// with a count of 0.
FileExtraction extractFileFromVornHome(const std::string& home, const std::string& folder,
                                       const std::string& pattern, const std::string& work_dir,
                                       fsutil::CopyAccount& account);

Result<std::string> ExtractLogsFolder(const Context& ctx, const discovery::VornProcess& vp,
                                      const std::string& work_dir);

}  // namespace gleaner::collectors
