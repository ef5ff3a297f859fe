// Profiler::CollectLogs: the runtime's log files written since the first capture.
#include <algorithm>
#include <filesystem>

#include "base/logger.h"
#include "base/timestamp.h"
#include "fsutil/copy.h"
#include "fsutil/home_tree.h"
#include "fsutil/paths.h"
#include "platform/files.h"
#include "profiler/compact_time.h"
#include "profiler/profiler.h"

namespace gleaner::profiler {
namespace {

// The wall-clock reading of `t` in the local time zone, labelled UTC: the form in which sample
// times are kept, so that a file's time can be compared with them.
std::chrono::system_clock::time_point localReading(std::chrono::system_clock::time_point t) {
  auto whole = std::chrono::floor<std::chrono::seconds>(t);
  auto reading = ParseCompactTime(CompactTimestamp(whole));
  return reading ? *reading + (t - whole) : t;
}

}  // namespace

Status copyFileBuffered(const std::string& src, const std::string& dst, size_t buffer_size) {
  return fsutil::copyFileContents(src, dst, buffer_size);
}

Result<std::string> Profiler::CollectLogs() {
  if (!Report_) {
    log::Debug("No report generated. Logs not extracted.");
    return std::string();
  }
  auto now = os_->clock->Now();
  if (!vornProcess_ || vornProcess_->VornHome.empty()) {
    return Status::Error("can't find vorn home folder for the vorn process");
  }
  std::string source = fsutil::JoinPath({vornProcess_->VornHome, "logs"});
  log::Debug("{} source folder {}", source, source);
  auto logs = fsutil::OpenHomeFolder(vornProcess_->VornHome, "logs");
  if (!logs.ok()) {
    if (logs.status().Is(Status::Kind::kNotFound))
      return Status::Errorf("logs folder {} doesn't exist", source);
    return logs.status();
  }
  std::string dest = fsutil::JoinPath({workingFolder_, "logs"});
  (void)platform::MakeFolders(dest, fsutil::kPrivateFolderMode);

  platform::DirListing listing = logs->Read();
  Status write_error;  // the first copy that could not be written (a full disk)
  std::sort(listing.entries.begin(), listing.entries.end(),
            [](const platform::DirEntry& a, const platform::DirEntry& b) { return a.name < b.name; });
  for (const auto& entry : listing.entries) {
    std::string path = fsutil::JoinPath({source, entry.name});
    log::Debug("log = {}", path);
    if (entry.type == platform::FileType::kDirectory) {
      log::Debug("File is a directory {}. Not extracted.", path);
      continue;
    }
    auto file = logs->StatEntry(entry.name);
    if (file.ok() && localReading(file->mod_time) > Report_->FromTime) {
      if (file->IsLink()) {
        fsutil::LogSkippedLink(*logs, entry.name);
        continue;
      }
      log::Debug("Log file {} extracted.", path);
      std::string target = fsutil::JoinPath({dest, entry.name});
      bool write_failed = false;
      Status copied = fsutil::CopyFileAt(*logs, entry.name, target, false, &write_failed);
      if (!copied.ok()) log::Error("can't copy log file from {} to {}, {}", path, target, copied.message());
      if (write_failed && write_error.ok()) write_error = copied;
    } else {
      log::Debug("Log file too old {}. Not extracted.", path);
    }
  }
  if (!listing.status.ok()) log::Error("{}", listing.status.message());

  appendToFile(snapshotPath_, fmt::format("logs,{},{},{}", std::filesystem::path(dest).filename().string(),
                                          CompactTimestamp(now), CompactTimestamp(now, true)));
  log::Info("Logs extracted to {}", dest);
  if (!listing.status.ok()) return listing.status;
  if (!write_error.ok()) return write_error;
  return std::string(std::filesystem::path(dest).filename().string());
}

}  // namespace gleaner::profiler
