/*
 * Backs the option catalogue with one constant table whose row position encodes the enum value, so
 * lookups cast between a DownloadOption and an index instead of searching. Row guards that cast,
 * and the key, name, comment and flag getters all go through it. Parsing scans the same table by
 * key, and the listing and help functions walk it in table order, so each option's row must sit at
 * the index of its enumerator minus one.
 */
#include "collection/download_options.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/strings.h"

namespace gleaner::collection {
namespace {

// In DownloadOption order: row i describes the value i + 1.
constexpr downloadOption kCatalogue[] = {
    {"heapdump", "Heap Dump", true, "Take a heap dump."},
    {"threaddump", "Thread Dump", true, "Take a thread dump."},
    {"policies", "Policies", false, "Get the policies applied to the runtime."},
    {"apps", "Applications", false, "Get the applications and domains deployed in the runtime."},
    {"logs", "Logs", false, "Get all the available log files in the runtime."},
    {"conf", "Configuration", false, "Get the $VORN_HOME/conf information."},
    {"network", "Network", false, "Get network configuration and open/listening ports."},
    {"dotvorn", ".Vorn Folder", false, "Extract the .vorn folder."},
    {"cluster", "Cluster Configuration", false, "Extract the cluster configuration"},
    {"diskusage", "Disk usage of VORN_HOME", false, "Disk usage and recursive listing of VORN_HOME folder"},
    {"sysprops", "System properties", true, "System/Environment/JVM properties for Runtime"},
    {"fd", "File Descriptors - lsof", true, "Get the used file descriptors and ulimits"},
    {"platformconns", "Platform host:port test", false,
     "Test the connection to Nimbar platform required host, ports and certificates."},
    {"agent", "Vorn agent information", false, "Get information related to Vorn agent installation."},
    {"plugins", "Plugins", false, "Get plugins installed."},
    {"nm", "Nimbar Monitoring", false, "Get Nimbar Monitoring information."},
    {"os", "Operating System", false,
     "Get specific information about the OS and PID. /proc information, sar dumps."},
    {"cpu", "CPU Information/usage", true, "Get information about CPU usage and hardware."},
    {"memory", "Memory Information", true, "Get information for memory consumption analysis."},
    {"knownissues", "Known Issues", false,
     "Analyze known patterns for known issues and report back when someone is found with the knowledge "
     "article "
     "of reference."},
};
// The range check and the enumeration loops both take their bound from the table size, so an
// enumerator past the last row counts as invalid.
constexpr int kCount = static_cast<int>(std::size(kCatalogue));
// Returned by Row for kNone or any value outside 1..kCount, so the getters give empty text and
// false instead of indexing out of bounds.
constexpr downloadOption kNoRow = {"", "", false, ""};

bool valid(DownloadOption option) {
  int v = static_cast<int>(option);
  return v >= 1 && v <= kCount;
}

}  // namespace

const downloadOption& Row(DownloadOption option) {
  return valid(option) ? kCatalogue[static_cast<int>(option) - 1] : kNoRow;
}
std::string String(DownloadOption option) { return std::string(Row(option).key); }
std::string Comment(DownloadOption option) { return std::string(Row(option).comment); }
std::string Name(DownloadOption option) { return std::string(Row(option).name); }
bool IsRunningRequired(DownloadOption option) { return Row(option).runningRequired; }

// Casts 1..kCount back to enum values, so the result is in table order, the same order in which
// getAvailableOptionsList gives the keys.
std::vector<DownloadOption> getDownloadOptions() {
  std::vector<DownloadOption> all;
  for (int v = 1; v <= kCount; ++v) all.push_back(static_cast<DownloadOption>(v));
  return all;
}

std::vector<std::string> getAvailableOptionsList() {
  std::vector<std::string> keys;
  for (const auto& row : kCatalogue) keys.emplace_back(row.key);
  return keys;
}

// Only the input is lower-cased, which works because every key is already lower-case: "ThreadDump"
// matches row 1 and yields value 2, while " threaddump" with a leading space stays kNone.
DownloadOption parseDownloadOption(std::string_view text) {
  std::string lower = strings::ToLower(text);
  for (int i = 0; i < kCount; ++i) {
    if (kCatalogue[i].key == lower) return static_cast<DownloadOption>(i + 1);
  }
  return DownloadOption::kNone;
}

// Stops at the first unknown text, so the error names that text and the options parsed before it
// are dropped; an empty input gives an empty list, and repeated texts give repeated options.
Result<std::vector<DownloadOption>> parseDownloadOptions(const std::vector<std::string>& texts) {
  std::vector<DownloadOption> out;
  for (const auto& text : texts) {
    DownloadOption option = parseDownloadOption(text);
    if (option == DownloadOption::kNone) {
      return Status::Errorf("Download option <{}> unrecognized. Available options: {}", text,
                            strings::Join(getAvailableOptionsList(), ", "));
    }
    out.push_back(option);
  }
  return out;
}

bool contains(const std::vector<DownloadOption>& options, DownloadOption option) {
  return std::find(options.begin(), options.end(), option) != options.end();
}

// Each option is searched linearly in `excluded`; every copy of an excluded value is dropped and
// the order of the rest is kept.
std::vector<DownloadOption> excludeDownloadOptions(const std::vector<DownloadOption>& options,
                                                   const std::vector<DownloadOption>& excluded) {
  std::vector<DownloadOption> kept;
  for (auto option : options) {
    if (!contains(excluded, option)) kept.push_back(option);
  }
  return kept;
}

std::string optionsFlagUsage() {
  return "Options to collect information:\n" + strings::Join(getAvailableOptionsList(), ", ");
}

std::string optionsDetails() {
  std::string text = "\n\nOptions details:\n";
  for (const auto& row : kCatalogue) {
    // Right-aligns each key in 13 columns, the length of the longest key "platformconns", so the
    // colons line up; "fd" gets 11 leading spaces.
    text += fmt::format("{:>13} : {}", row.key, row.comment);
    if (row.runningRequired) text += " [requires a runtime running]";
    text += "\n";
  }
  return text;
}

}  // namespace gleaner::collection
