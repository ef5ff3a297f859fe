// The catalogue of collection options ("heapdump" ... "knownissues"): keys, display names,
// comments and whether an option needs a running runtime, with the parsing and exclusion of
// user-given option lists and the help texts built from the catalogue. Constant data and pure
// functions; thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"

namespace gleaner::collection {

// The 1-based position of a catalogue row; kNone (0) only comes out of a failed parse.
enum class DownloadOption : int32_t {
  kNone = 0,
  kHeapDump,
  kThreadDump,
  kPolicies,
  kApps,
  kLogs,
  kConf,
  kNetwork,
  kDotVorn,
  kCluster,
  kDiskUsage,
  kSysProps,
  kFd,
  kPlatformConns,
  kAgent,
  kPlugins,
  kNm,
  kOs,
  kCpu,
  kMemory,
  kKnownIssues,
};

// One catalogue row.
struct downloadOption {
  std::string_view key;
  std::string_view name;
  bool runningRequired;
  std::string_view comment;
};

// The row of `option`. REQUIRES: option is one of the 20 catalogue values.
const downloadOption& Row(DownloadOption option);
// The row's key, comment and running requirement ("" / false for kNone).
std::string String(DownloadOption option);
std::string Comment(DownloadOption option);
std::string Name(DownloadOption option);
bool IsRunningRequired(DownloadOption option);

// Every option, in catalogue order.
std::vector<DownloadOption> getDownloadOptions();
// Every key, in catalogue order.
std::vector<std::string> getAvailableOptionsList();
// The option whose key equals `text` lower-cased (no trimming), or kNone.
DownloadOption parseDownloadOption(std::string_view text);
// One option per text, in order, duplicates kept. Error at the first unknown text:
// "Download option <text> unrecognized. Available options: heapdump, threaddump, ...".
Result<std::vector<DownloadOption>> parseDownloadOptions(const std::vector<std::string>& texts);
// `options` without any value found in `excluded`, order kept.
std::vector<DownloadOption> excludeDownloadOptions(const std::vector<DownloadOption>& options,
                                                   const std::vector<DownloadOption>& excluded);
bool contains(const std::vector<DownloadOption>& options, DownloadOption option);

// Usage text of download's --options flag: "Options to collect information:\n" and the keys.
std::string optionsFlagUsage();
// The text appended to download's long help: "\n\nOptions details:\n" and one "{:>13} : {}" line
// per option, marked " [requires a runtime running]" where that applies.
std::string optionsDetails();

}  // namespace gleaner::collection
