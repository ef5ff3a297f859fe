// The snapshot index of a profile folder, "snapshots.txt": a header line, then one line per file
// the profile holds, "type,file,local_time,utc_time" (no quoting; both times as compact time
// stamps). The capture loop writes the "cpu" lines, the profile command the others; the report
// builder reads them back. This pair is the one writer and the one reader of that line. Pure
// functions except AppendSnapshotIndexEntry; thread-safe.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/status.h"

namespace gleaner::profiler {

inline constexpr const char* kSnapshotIndexFile = "snapshots.txt";
// The first line of the index (without its line feed).
inline constexpr std::string_view kSnapshotIndexHeader = "type,file,local_time,utc_time";

// The types of index lines.
inline constexpr std::string_view kIndexCpu = "cpu";    // a CPU snapshot
inline constexpr std::string_view kIndexVorn = "vorn";  // the runtime's facts file
inline constexpr std::string_view kIndexOs = "os";      // the machine's facts file
inline constexpr std::string_view kIndexApps = "apps";  // the copied applications folder
inline constexpr std::string_view kIndexLogs = "logs";  // the copied logs folder
inline constexpr std::string_view kIndexJfr = "jfr";    // the flight recording

// One line of the index, read back.
struct SnapshotIndexEntry {
  std::string_view type;  // as written; any text (a reader warns about types it does not know)
  std::string_view file;  // the base name of a file or folder in the profile folder
  // The local_time field read as a UTC time: the capture's wall-clock reading (the utc_time field
  // is not read).
  std::chrono::system_clock::time_point time;
};

// The line (without its line feed) for the file `file` of type `type`, written at `when`: the
// local and the UTC reading of `when` as compact time stamps.
std::string SnapshotIndexLine(std::string_view type, std::string_view file,
                              std::chrono::system_clock::time_point when);

// Appends SnapshotIndexLine and a line feed to the index at `index_path` (created with mode 0600
// when missing). Errors: "Error opening file {}, {}" and "Error writing to file {}, {}" (path,
// cause).
Status AppendSnapshotIndexEntry(const std::string& index_path, std::string_view type, std::string_view file,
                                std::chrono::system_clock::time_point when);

// Reads one index line (without its line feed); the views point into `line`. The line is split at
// its first three commas, so a fourth field keeps any further commas. Errors: "Snapshot line hasn't
// 4 fields", "Can't read time <local_time>".
Result<SnapshotIndexEntry> ParseSnapshotIndexLine(std::string_view line);

// Whether `type` is one of the types above.
bool KnownIndexType(std::string_view type);

}  // namespace gleaner::profiler
