/*
 * Copies parts of the runtime home into the work folder, all drawing on the one CopyAccount of the
 * context, so every copy shares the same total budget, per-file cap and depth bound. The plain
 * folder collectors go through extractFromVornHome, which opens the folder under the home and
 * copies its tree. The apps collector can narrow the copy to one selected application and its
 * anchor marker, and falls back to the whole folder. The logs collector lists files down to the
 * depth bound, keeps those within the age limit newest first, and hands them to CopyLogFiles under
 * the log budget too. Failures keep the kind of the underlying Status, so kNotFound and
 * kInterrupted still reach the caller.
 */
#include "collectors/home_extraction.h"

#include <algorithm>
#include <chrono>

#include "base/logger.h"
#include "base/strings.h"
#include "base/text_cleaner.h"
#include "collectors/log_copy.h"
#include "fsutil/copy.h"
#include "fsutil/folder_helper.h"
#include "fsutil/home_tree.h"
#include "fsutil/paths.h"
#include "fsutil/wildcard.h"
#include "platform/clock.h"
#include "platform/files.h"

namespace gleaner::collectors {
namespace {

// Ages beyond this many days (some 270 years) reach before any file time and would overflow the
// clock's range; they keep every file, as no age filter would.
constexpr int64_t kMaxAgeDays = 100000;

// Copies the folder `folder` of the runtime home to the same name in the work folder, within the
// run's copy account.
Result<std::string> extractFromVornHome(const std::string& home, const std::string& folder,
                                        const std::string& work_dir, fsutil::CopyAccount& account) {
  // An empty home fails here with its own message, before any path is built or opened.
  if (home.empty()) return Status::Error("Vorn home is required");
  std::string src = fsutil::JoinPath({home, folder});
  log::Debug("{} source folder {}", folder, src);
  auto dir = fsutil::OpenHomeFolder(home, folder);
  // A missing folder keeps kind kNotFound, which ExtractNMFolder turns into a skipped collection.
  if (!dir.ok() && dir.status().Is(Status::Kind::kNotFound)) {
    return Status::Make(Status::Kind::kNotFound, fmt::format("{} folder {} doesn't exist", folder, src));
  }
  if (!dir.ok()) return Status::Errorf("Can't copy the {} folder, {}", folder, dir.status().message());
  std::string dst = fsutil::JoinPath({work_dir, folder});
  log::Debug("{} dest folder {}", folder, dst);
  Status copied = fsutil::CopyTree(*dir, dst, account);
  // The message gets a prefix but the copy's kind is kept, so an interrupted or out-of-budget copy
  // can still be told apart upstream.
  if (!copied.ok())
    return Status::Make(copied.kind(), fmt::format("Can't copy the {} folder, {}", folder, copied.message()));
  return dst;
}

}  // namespace

// Lists the folder, keeps the names that match the wildcard, sorts them by name so the copies
// happen in a fixed order, and copies each one flat into the work folder.
FileExtraction extractFileFromVornHome(const std::string& home, const std::string& folder,
                                       const std::string& pattern, const std::string& work_dir,
                                       fsutil::CopyAccount& account) {
  if (home.empty()) return {"", Status::Error("Vorn home is required")};
  std::string src_folder = fsutil::JoinPath({home, folder});
  std::vector<platform::DirEntry> matches;
  auto dir = fsutil::OpenHomeFolder(home, folder);
  if (dir.ok()) {
    for (auto& e : dir->Read().entries) {
      if (fsutil::MatchWildcard(pattern, e.name)) matches.push_back(std::move(e));
    }
    std::sort(matches.begin(), matches.end(),
              [](const platform::DirEntry& a, const platform::DirEntry& b) { return a.name < b.name; });
  } else if (!dir.status().Is(Status::Kind::kNotFound)) {
    log::Warning("{}", dir.status().message());
  }
  int failed = 0;
  for (const auto& match : matches) {
    if (match.type == platform::FileType::kSymlink) {
      // matches is only filled when the folder opened, so dereferencing dir here always refers to
      // an open folder.
      fsutil::LogSkippedLink(*dir, match.name);
      continue;
    }
    std::string dst = fsutil::JoinPath({work_dir, match.name});
    // A failed copy does not stop the loop; it is logged and counted, and the rest are still
    // tried.
    auto copied = fsutil::CopyFileWithin(*dir, match.name, dst, account);
    if (!copied.ok()) {
      log::Error("can't copy file {}, {}", dst, copied.status().message());
      ++failed;
    }
  }
  // The count is of matches, links and failed copies included: with 3 matches, one of them a link
  // and one failing, the message says 3 and the status says "couldn't copy 1 files".
  FileExtraction out{fmt::format("Found {} files matching {} in {}", matches.size(), pattern, src_folder),
                     Status::Ok()};
  if (failed > 0) out.status = Status::Errorf("couldn't copy {} files", failed);
  return out;
}

namespace {

// Copies one application and its marker. Failures are logged; a copy that could not be written
// whole (a full disk) is returned.
Status copySelectedApp(const platform::Dir& apps, const platform::Dir& app_folder,
                       const std::string& work_dir, const std::string& app, fsutil::CopyAccount& account) {
  std::string dst = fsutil::JoinPath({work_dir, "apps", app});
  // The private "apps" parent is made first; if it cannot be made, this is only logged and Ok is
  // returned, so the caller goes on as if it had succeeded.
  Status made = platform::MakeFolders(fsutil::JoinPath({work_dir, "apps"}), fsutil::kPrivateFolderMode);
  if (!made.ok()) {
    log::Error("copy {} to {} failed, {}", app_folder.path(), dst, made.message());
    return Status::Ok();
  }
  Status copied = fsutil::CopyTree(app_folder, dst, account);
  // An interrupted run returns at once and skips the marker; any other failure is logged, and the
  // marker is still tried.
  if (copied.Is(Status::Kind::kInterrupted)) return copied;
  if (!copied.ok()) log::Error("copy {} to {} failed, {}", app_folder.path(), dst, copied.message());
  const std::string marker_name = app + "-anchor.txt";
  // A marker that is a link is never followed; only the skip is logged, and the tree's own status
  // is returned.
  if (auto marker = apps.StatEntry(marker_name); marker.ok() && marker->IsLink()) {
    fsutil::LogSkippedLink(apps, marker_name);
    return copied;
  }
  bool write_failed = false;
  auto marker = fsutil::CopyFileWithin(apps, marker_name, dst + "-anchor.txt", account, &write_failed);
  // write_failed marks a failure to write the destination. Only that replaces the tree's status; a
  // missing marker, for example, does not.
  if (write_failed) return marker.status();
  return copied;
}

// The log files of `items` that the age limit keeps, newest first; links are logged and left out.
// A file dated in the future (a clock set wrong, or a hand that wants to crowd out the others)
// counts as written now.
std::vector<LogFile> selectLogs(const platform::Dir& logs, std::vector<fsutil::FolderItem> items,
                                const Options& opts, std::chrono::system_clock::time_point now) {
  // Future times are capped at now, so a file dated ahead cannot sort ahead of files written now.
  auto when = [&](const fsutil::FolderItem& f) { return std::min(f.ModTime(), now); };
  // Sorted newest first; the stable sort keeps the listing order among files of equal time.
  std::stable_sort(items.begin(), items.end(), [&](const fsutil::FolderItem& a, const fsutil::FolderItem& b) {
    return when(a) > when(b);
  });
  // Only an age of 1 to kMaxAgeDays filters. An age of 0, a negative age or one above the bound
  // keeps every file.
  bool by_age = opts.LogFilesMaxAge > 0 && opts.LogFilesMaxAge <= kMaxAgeDays;
  // With an age of 7 the cutoff is now minus 168 hours. When there is no age filter the factor is
  // 0 and the cutoff goes unused.
  auto cutoff = now - std::chrono::hours(24) * (by_age ? opts.LogFilesMaxAge : 0);
  std::vector<LogFile> chosen;
  for (const fsutil::FolderItem& f : items) {
    // The list is in descending time order, so the first file older than the cutoff ends the loop:
    // every later file is older still.
    if (by_age && cutoff > when(f)) break;
    if (f.Sys().IsLink()) {
      fsutil::LogSkippedLink(logs, f.RelativePath);
      continue;
    }
    // A negative size is clamped to 0 before the unsigned cast.
    chosen.push_back(LogFile{f.RelativePath, static_cast<uint64_t>(std::max<int64_t>(f.Size(), 0))});
  }
  return chosen;
}

// The log budget of `opts`: --logsmaxtotalsize MiB, or none (only the run's copy budget) for 0 or
// less.
LogBudget logBudgetOf(const Options& opts) {
  // A size of 0 or less gives an empty budget, so only the run's copy account limits the logs.
  if (opts.LogFilesTotalSize <= 0) return LogBudget{};
  const uint64_t mib = static_cast<uint64_t>(opts.LogFilesTotalSize);
  // The shift is guarded against overflow: a MiB count above kCopyAll>>20 becomes kCopyAll, and
  // otherwise 100 MiB becomes 104857600 bytes.
  const uint64_t bytes = mib > (platform::kCopyAll >> 20) ? platform::kCopyAll : mib << 20;
  return LogBudget{bytes, fmt::format("the log budget of {} MiB (--logsmaxtotalsize)", mib)};
}

}  // namespace

Result<std::string> ExtractAppsFolder(const Context& ctx, const discovery::VornProcess& vp,
                                      const std::string& work_dir) {
  if (vp.VornHome.empty()) return Status::Error("Vorn home is required");
  std::string apps_path = fsutil::JoinPath({vp.VornHome, "apps"});
  auto apps = fsutil::OpenHomeFolder(vp.VornHome, "apps");
  if (!apps.ok()) {
    if (apps.status().Is(Status::Kind::kNotFound)) return Status::Errorf("{} is invalid", apps_path);
    return apps.status();
  }
  const Options* opts = ctx.options();
  // The options may be absent; then, or when no app is selected, the whole apps folder is copied.
  if (opts != nullptr && !opts->SelectedAppName.empty()) {
    const std::string& app = opts->SelectedAppName;
    std::string app_folder = fsutil::JoinPath({apps_path, app});
    // The name must name a folder directly inside "apps", not somewhere else through "..".
    bool inside = app.find('/') == std::string::npos && app != "." && app != "..";
    // The made-up status only steers a name containing a slash, ".", or ".." to the fallback
    // below; its text is never shown.
    auto folder = inside ? fsutil::OpenHomeFolder(vp.VornHome, "apps/" + app)
                         : Result<platform::Dir>(Status::Error("not inside"));
    if (folder.ok()) {
      Status written = copySelectedApp(*apps, *folder, work_dir, app, ctx.copies());
      if (!written.ok())
        return Status::Make(written.kind(), fmt::format("Can't copy the apps folder, {}", written.message()));
      // The result names the apps folder of the work folder, not the application's own subfolder.
      return fsutil::JoinPath({work_dir, "apps"});
    }
    // A name that fails to open as a folder does not fail the collector; it is logged and the
    // whole folder is copied instead.
    log::Warning("app path {} invalid, continue with all application names", app_folder);
  }
  std::string dst = fsutil::JoinPath({work_dir, "apps"});
  Status copied = fsutil::CopyTree(*apps, dst, ctx.copies());
  if (!copied.ok())
    return Status::Make(copied.kind(), fmt::format("Can't copy the apps folder, {}", copied.message()));
  return dst;
}

// This wrapper and the three below differ only in the home folder they copy.
Result<std::string> ExtractDomainsFolder(const Context& ctx, const discovery::VornProcess& vp,
                                         const std::string& work_dir) {
  return extractFromVornHome(vp.VornHome, "domains", work_dir, ctx.copies());
}

Result<std::string> ExtractPoliciesFolder(const Context& ctx, const discovery::VornProcess& vp,
                                          const std::string& work_dir) {
  return extractFromVornHome(vp.VornHome, "policies", work_dir, ctx.copies());
}

Result<std::string> ExtractConfFolder(const Context& ctx, const discovery::VornProcess& vp,
                                      const std::string& work_dir) {
  return extractFromVornHome(vp.VornHome, "conf", work_dir, ctx.copies());
}

Result<std::string> ExtractDotVornFolder(const Context& ctx, const discovery::VornProcess& vp,
                                         const std::string& work_dir) {
  return extractFromVornHome(vp.VornHome, ".vorn", work_dir, ctx.copies());
}

Result<std::string> ExtractClusterConfiguration(const Context& ctx, const discovery::VornProcess& vp,
                                                const std::string& work_dir) {
  FileExtraction copied =
      extractFileFromVornHome(vp.VornHome, ".vorn", "vorn-cluster.properties", work_dir, ctx.copies());
  if (!copied.status.ok()) return copied.status;
  // On success the collector's result is the "Found N files..." message, not a path; a count of 0
  // is still a success.
  return copied.message;
}

Result<std::string> ExtractPlugins(const Context& ctx, const discovery::VornProcess& vp,
                                   const std::string& work_dir) {
  // A version such as "4.2.1" selects "server-plugins", and any other, such as "3.9", selects
  // "plugins".
  bool v4 = vp.VornVersion.size() >= 2 && strings::StartsWith(vp.VornVersion, "4.");
  return extractFromVornHome(vp.VornHome, v4 ? "server-plugins" : "plugins", work_dir, ctx.copies());
}

Result<std::string> ExtractNMFolder(const Context& ctx, const discovery::VornProcess& vp,
                                    const std::string& work_dir) {
  auto copied = extractFromVornHome(vp.VornHome, "nm", work_dir, ctx.copies());
  // A missing nm folder reports the collection as skipped rather than failed.
  if (!copied.ok() && copied.status().Is(Status::Kind::kNotFound)) {
    return ErrCollectionSkipped("ExtractNMFolder",
                                "Monitoring agent not installed. " + copied.status().message());
  }
  return copied;
}

Result<std::string> ExtractLogsFolder(const Context& ctx, const discovery::VornProcess& vp,
                                      const std::string& work_dir) {
  const Options* opts = ctx.options();
  fsutil::CopyAccount& account = ctx.copies();
  // Without options the logs folder is copied whole, with no age filter and no log budget.
  if (opts == nullptr) return extractFromVornHome(vp.VornHome, "logs", work_dir, account);
  if (vp.VornHome.empty()) return Status::Error("Vorn home is required");
  std::string logs_path = fsutil::JoinPath({vp.VornHome, "logs"});
  auto logs = fsutil::OpenHomeFolder(vp.VornHome, "logs");
  if (!logs.ok()) {
    if (logs.status().Is(Status::Kind::kNotFound)) return Status::Errorf("{} is invalid", logs_path);
    return logs.status();
  }
  // A folder that cannot be read is logged and the rest chosen as usual.
  std::vector<fsutil::FolderItem> items;
  fsutil::WalkGaps gaps;
  // The walk stops at the account's depth bound; folders it could not read, and those it cut at
  // the bound, are gathered in gaps instead of failing the walk.
  Status listed = fsutil::GetItemsBelow(*logs, &items, {.max_depth = account.limits().max_depth}, &gaps);
  if (!listed.ok()) return Status::Errorf("Can't copy the logs folder, {}", listed.message());
  for (const auto& [relative, error] : gaps.unreadable) {
    // The relative path is cleaned for the terminal before it reaches the log.
    log::Error("can't read {} of the logs folder, {}", text::Clean(relative, text::Policy::kTerminal),
               error.message());
  }
  for (const std::string& relative : gaps.cut) {
    // Each folder cut at the depth bound is recorded in the account as too deep, with its full
    // path under the home.
    account.NoteTooDeep(fsutil::JoinPath({logs_path, relative}));
  }
  std::string dst = fsutil::JoinPath({work_dir, "logs"});
  // The destination is made before selection, so an age limit that keeps nothing still leaves an
  // empty logs folder.
  Status made = platform::MakeFolders(dst, fsutil::kPrivateFolderMode);
  if (!made.ok()) return Status::Errorf("Can't copy the logs folder, {}", made.message());
  // The time comes from the environment's clock, and that same instant serves as the future cap
  // and the cutoff base in selectLogs.
  std::vector<LogFile> chosen = selectLogs(*logs, std::move(items), *opts, ctx.env().clock->Now());
  Status written = CopyLogFiles(*logs, chosen, dst, logBudgetOf(*opts), account);
  if (!written.ok())
    return Status::Make(written.kind(), fmt::format("Can't copy the logs folder, {}", written.message()));
  return dst;
}

}  // namespace gleaner::collectors
