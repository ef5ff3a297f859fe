// Profiler::CollectLogs: the runtime's log files written since the first capture, newest first,
// within the log budget of a download (collectors/log_copy.h).
#include <algorithm>
#include <filesystem>

#include "base/logger.h"
#include "base/timestamp.h"
#include "collectors/collector.h"
#include "collectors/log_copy.h"
#include "fsutil/copy.h"
#include "fsutil/home_tree.h"
#include "fsutil/paths.h"
#include "platform/files.h"
#include "profiler/compact_time.h"
#include "profiler/profiler.h"
#include "profiler/snapshot_index.h"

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
  // A folder that cannot be made shows as the failed copies of its files below.
  (void)platform::MakeFolders(dest, fsutil::kPrivateFolderMode);

  // The files written since the first capture, newest first, within the log budget of a download.
  platform::DirListing listing = logs->Read();
  std::vector<std::pair<std::chrono::system_clock::time_point, collectors::LogFile>> fresh;
  for (const auto& entry : listing.entries) {
    std::string path = fsutil::JoinPath({source, entry.name});
    log::Debug("log = {}", path);
    if (entry.type == platform::FileType::kDirectory) {
      log::Debug("File is a directory {}. Not extracted.", path);
      continue;
    }
    auto file = logs->StatEntry(entry.name);
    if (!file.ok() || localReading(file->mod_time) <= Report_->FromTime) {
      log::Debug("Log file too old {}. Not extracted.", path);
      continue;
    }
    if (file->IsLink()) {
      fsutil::LogSkippedLink(*logs, entry.name);
      continue;
    }
    log::Debug("Log file {} extracted.", path);
    fresh.push_back({file->mod_time, collectors::LogFile{entry.name, static_cast<uint64_t>(
                                                                         std::max<int64_t>(file->size, 0))}});
  }
  std::stable_sort(fresh.begin(), fresh.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first > b.first : a.second.relative < b.second.relative;
  });
  std::vector<collectors::LogFile> files;
  for (auto& f : fresh) files.push_back(std::move(f.second));
  const int64_t budget_mib = collectors::Options{}.LogFilesTotalSize;
  collectors::LogBudget budget{
      static_cast<uint64_t>(budget_mib) << 20,
      fmt::format("the log budget of {} MiB (as download's --logsmaxtotalsize)", budget_mib),
      /*keep_times=*/false};
  collectors::Context ctx(*os_);
  // The first copy that could not be written (a full disk) fails the step.
  Status write_error = collectors::CopyLogFiles(*logs, files, dest, budget, ctx.copies());
  if (!listing.status.ok()) log::Error("{}", listing.status.message());

  if (Status indexed = AppendSnapshotIndexEntry(snapshotPath_, kIndexLogs,
                                                std::filesystem::path(dest).filename().string(), now);
      !indexed.ok()) {
    log::Error("{}", indexed.message());
  }
  log::Info("Logs extracted to {}", dest);
  if (!listing.status.ok()) return listing.status;
  if (!write_error.ok()) return write_error;
  return std::string(std::filesystem::path(dest).filename().string());
}

}  // namespace gleaner::profiler
