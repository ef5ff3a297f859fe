// Profiler::CollectApps: the applications seen in thread names during the profile, copied from
// the runtime home.
#include <filesystem>
#include <set>

#include "base/logger.h"
#include "base/strings.h"
#include "base/timestamp.h"
#include "collectors/home_extraction.h"
#include "fsutil/paths.h"
#include "platform/files.h"
#include "profiler/profiler.h"
#include "profiler/snapshot_index.h"

namespace gleaner::profiler {

// Collects the application names first, then copies the runtime's whole applications folder and
// prunes the copy down to those names. A report is required before a runtime is, so report-only
// mode without a report returns "" rather than an error.
Result<std::string> Profiler::CollectApps() {
  if (!Report_) {
    log::Debug("No report generated. Apps not extracted.");
    return std::string();
  }
  auto now = os_->clock->Now();
  std::set<std::string> seen;
  for (const auto& [label, count] : Report_->SummaryCounts) {
    if (strings::StartsWith(label, kCountByApp)) {
      // The part of the label after the kCountByApp prefix is lowercased, so it matches folder
      // names whatever their letter case.
      seen.insert(strings::ToLower(std::string_view(label).substr(std::string_view(kCountByApp).size())));
    }
  }
  if (!vornProcess_) return Status::Error("no runtime to copy the applications from");
  auto copied = collectors::ExtractAppsFolder(collectors::Context(*os_), *vornProcess_, workingFolder_);
  if (!copied.ok()) return copied.status();
  const std::string& apps = *copied;

  platform::DirListing listing = platform::ReadDir(apps);
  for (const auto& entry : listing.entries) {
    std::string path = fsutil::JoinPath({apps, entry.name});
    log::Debug("app = {}", path);
    std::error_code ec;
    // Removal errors go into `ec` and are dropped, so an entry that cannot be removed stays in the
    // copy.
    if (entry.type != platform::FileType::kDirectory) {
      std::filesystem::remove(path, ec);
      log::Debug("Path is not directory {}. Not extracted.", path);
    } else if (seen.count(strings::ToLower(entry.name))) {
      log::Debug("Application extracted {}", path);
    } else {
      std::filesystem::remove_all(path, ec);
      log::Debug("Application not found during profiling {}. Not Extracted", path);
    }
  }
  // A failed index entry is only logged; the copied folder's path is still returned. The entry
  // records just the folder's last path component.
  if (Status indexed = AppendSnapshotIndexEntry(snapshotPath_, kIndexApps,
                                                std::filesystem::path(apps).filename().string(), now);
      !indexed.ok()) {
    log::Error("{}", indexed.message());
  }
  return apps;
}

}  // namespace gleaner::profiler
