/*
 * Writes and reads the lines of the snapshot index. SnapshotIndexLine formats a line with two time
 * stamps of the same instant, AppendSnapshotIndexEntry appends it through FileHelper, and
 * ParseSnapshotIndexLine splits a line back into views.
 */
#include "profiler/snapshot_index.h"

#include <fmt/format.h>

#include "base/timestamp.h"
#include "fsutil/file_helper.h"
#include "profiler/compact_time.h"

namespace gleaner::profiler {

std::string SnapshotIndexLine(std::string_view type, std::string_view file,
                              std::chrono::system_clock::time_point when) {
  return fmt::format("{},{},{},{}", type, file, CompactTimestamp(when), CompactTimestamp(when, true));
}

Status AppendSnapshotIndexEntry(const std::string& index_path, std::string_view type, std::string_view file,
                                std::chrono::system_clock::time_point when) {
  return fsutil::FileHelper{index_path}.AppendString(SnapshotIndexLine(type, file, when));
}

Result<SnapshotIndexEntry> ParseSnapshotIndexLine(std::string_view line) {
  std::string_view fields[4];
  std::string_view rest = line;
  // Only the first three commas split the line, so "cpu,a,t1,t2,x" leaves "t2,x" as the fourth
  // field.
  for (size_t i = 0; i < 3; ++i) {
    size_t comma = rest.find(',');
    if (comma == std::string_view::npos) return Status::Error("Snapshot line hasn't 4 fields");
    fields[i] = rest.substr(0, comma);
    rest.remove_prefix(comma + 1);
  }
  fields[3] = rest;
  auto time = ParseCompactTime(fields[2]);
  if (!time) return Status::Errorf("Can't read time {}", fields[2]);
  // The views point into `line`, so the caller must keep that text alive while the entry is used.
  return SnapshotIndexEntry{fields[0], fields[1], *time};
}

bool KnownIndexType(std::string_view type) {
  return type == kIndexCpu || type == kIndexVorn || type == kIndexOs || type == kIndexApps ||
         type == kIndexLogs || type == kIndexJfr;
}

}  // namespace gleaner::profiler
