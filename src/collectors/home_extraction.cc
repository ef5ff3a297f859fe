#include "collectors/home_extraction.h"

#include <algorithm>
#include <chrono>
#include <functional>

#include "base/logger.h"
#include "base/strings.h"
#include "base/text_cleaner.h"
#include "fsutil/copy.h"
#include "fsutil/folder_helper.h"
#include "fsutil/home_tree.h"
#include "fsutil/paths.h"
#include "fsutil/wildcard.h"
#include "platform/clock.h"
#include "platform/files.h"

namespace gleaner::collectors {
namespace {

constexpr int64_t kMiB = 1024 * 1024;
// Ages beyond this many days (some 270 years) reach before any file time and would overflow the
// clock's range; they keep every file, as no age filter would.
constexpr int64_t kMaxAgeDays = 100000;

// Copies the folder `folder` of the runtime home to the same name in the work folder.
Result<std::string> extractFromVornHome(const std::string& home, const std::string& folder,
                                        const std::string& work_dir) {
  if (home.empty()) return Status::Error("Vorn home is required");
  std::string src = fsutil::JoinPath({home, folder});
  log::Debug("{} source folder {}", folder, src);
  auto dir = fsutil::OpenHomeFolder(home, folder);
  if (!dir.ok() && dir.status().Is(Status::Kind::kNotFound)) {
    return Status::Make(Status::Kind::kNotFound, fmt::format("{} folder {} doesn't exist", folder, src));
  }
  if (!dir.ok()) return Status::Errorf("Can't copy the {} folder, {}", folder, dir.status().message());
  std::string dst = fsutil::JoinPath({work_dir, folder});
  log::Debug("{} dest folder {}", folder, dst);
  Status copied = fsutil::CopyTree(*dir, dst);
  if (!copied.ok()) return Status::Errorf("Can't copy the {} folder, {}", folder, copied.message());
  return dst;
}

}  // namespace

FileExtraction extractFileFromVornHome(const std::string& home, const std::string& folder,
                                       const std::string& pattern, const std::string& work_dir) {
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
      fsutil::LogSkippedLink(*dir, match.name);
      continue;
    }
    std::string dst = fsutil::JoinPath({work_dir, match.name});
    Status s = fsutil::CopyFileAt(*dir, match.name, dst, true);
    if (!s.ok()) {
      log::Error("can't copy file {}, {}", dst, s.message());
      ++failed;
    }
  }
  FileExtraction out{fmt::format("Found {} files matching {} in {}", matches.size(), pattern, src_folder),
                     Status::Ok()};
  if (failed > 0) out.status = Status::Errorf("couldn't copy {} files", failed);
  return out;
}

namespace {

// Copies one application and its marker. Failures are logged; a copy that could not be written
// whole (a full disk) is returned.
Status copySelectedApp(const platform::Dir& apps, const platform::Dir& app_folder,
                       const std::string& work_dir, const std::string& app) {
  std::string dst = fsutil::JoinPath({work_dir, "apps", app});
  Status made = platform::MakeFolders(fsutil::JoinPath({work_dir, "apps"}), fsutil::kPrivateFolderMode);
  if (!made.ok()) {
    log::Error("copy {} to {} failed, {}", app_folder.path(), dst, made.message());
    return Status::Ok();
  }
  Status copied = fsutil::CopyTree(app_folder, dst);
  if (!copied.ok()) log::Error("copy {} to {} failed, {}", app_folder.path(), dst, copied.message());
  const std::string marker_name = app + "-anchor.txt";
  if (auto marker = apps.StatEntry(marker_name); marker.ok() && marker->IsLink()) {
    fsutil::LogSkippedLink(apps, marker_name);
    return copied;
  }
  bool write_failed = false;
  Status marker = fsutil::CopyFileAt(apps, marker_name, dst + "-anchor.txt", true, &write_failed);
  if (write_failed) return marker;
  return copied;
}

// The most names a log record lists; the rest are counted.
constexpr size_t kMaxNamesLogged = 50;

// Logs the files from `first` on that the size budget left out (those the age limit keeps).
void logLeftOut(const std::vector<fsutil::FolderItem>& files, size_t first, const Options& opts,
                const std::function<bool(const fsutil::FolderItem&)>& too_old) {
  std::vector<std::string> names;
  size_t count = 0;
  for (size_t i = first; i < files.size() && !too_old(files[i]); ++i) {
    if (files[i].Sys().IsLink()) continue;
    if (++count <= kMaxNamesLogged)
      names.push_back(text::Clean(files[i].RelativePath, text::Policy::kTerminal));
  }
  if (count == 0) return;
  std::string list = strings::Join(names, ", ");
  if (count > names.size()) list += fmt::format(" and {} more", count - names.size());
  log::Warning("The log size budget of {} MiB left out {} files: {}", opts.LogFilesTotalSize, count, list);
}

// Copies the newest log files while they are younger than the age limit and the total counted
// before each stays within the size budget (in whole MiB). A file dated in the future (a clock
// set wrong, or a hand that wants to crowd out the others) counts as written now. Failures are
// logged; the first copy that could not be written (a full disk) is returned.
Status copySelectedLogs(const platform::Dir& logs, std::vector<fsutil::FolderItem> files, const Options& opts,
                        const std::string& work_dir, std::chrono::system_clock::time_point now) {
  auto when = [&](const fsutil::FolderItem& f) { return std::min(f.ModTime(), now); };
  std::stable_sort(files.begin(), files.end(), [&](const fsutil::FolderItem& a, const fsutil::FolderItem& b) {
    return when(a) > when(b);
  });
  bool by_age = opts.LogFilesMaxAge > 0 && opts.LogFilesMaxAge <= kMaxAgeDays;
  auto cutoff = now - std::chrono::hours(24) * (by_age ? opts.LogFilesMaxAge : 0);
  auto too_old = [&](const fsutil::FolderItem& f) { return by_age && cutoff > when(f); };
  int64_t total = 0;
  Status write_error;
  for (size_t i = 0; i < files.size(); ++i) {
    const fsutil::FolderItem& f = files[i];
    if (opts.LogFilesTotalSize > 0 && opts.LogFilesTotalSize < total / kMiB) {
      logLeftOut(files, i, opts, too_old);
      break;
    }
    if (too_old(f)) break;
    if (f.Sys().IsLink()) {
      fsutil::LogSkippedLink(logs, f.RelativePath);
      continue;
    }
    std::string rel_dir;
    if (auto slash = f.RelativePath.rfind('/'); slash != std::string::npos)
      rel_dir = f.RelativePath.substr(0, slash);
    std::string dst_dir = fsutil::JoinPath({work_dir, "logs", rel_dir});
    std::string dst = fsutil::JoinPath({dst_dir, f.Name()});
    bool write_failed = false;
    Status s = platform::MakeFolders(dst_dir, fsutil::kPrivateFolderMode);
    if (s.ok()) s = fsutil::CopyFileAt(logs, f.RelativePath, dst, true, &write_failed);
    if (!s.ok()) log::Error("copy {} to {} failed, {}", f.Path, dst, s.message());
    if (write_failed && write_error.ok()) write_error = s;
    total += f.Size();
  }
  return write_error;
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
  if (opts != nullptr && !opts->SelectedAppName.empty()) {
    const std::string& app = opts->SelectedAppName;
    std::string app_folder = fsutil::JoinPath({apps_path, app});
    // The name must name a folder directly inside "apps", not somewhere else through "..".
    bool inside = app.find('/') == std::string::npos && app != "." && app != "..";
    auto folder = inside ? fsutil::OpenHomeFolder(vp.VornHome, "apps/" + app)
                         : Result<platform::Dir>(Status::Error("not inside"));
    if (folder.ok()) {
      Status written = copySelectedApp(*apps, *folder, work_dir, app);
      if (!written.ok()) return Status::Errorf("Can't copy the apps folder, {}", written.message());
      return fsutil::JoinPath({work_dir, "apps"});
    }
    log::Warning("app path {} invalid, continue with all application names", app_folder);
  }
  std::string dst = fsutil::JoinPath({work_dir, "apps"});
  Status copied = fsutil::CopyTree(*apps, dst);
  if (!copied.ok()) return Status::Errorf("Can't copy the apps folder, {}", copied.message());
  return dst;
}

Result<std::string> ExtractDomainsFolder(const Context&, const discovery::VornProcess& vp,
                                         const std::string& work_dir) {
  return extractFromVornHome(vp.VornHome, "domains", work_dir);
}

Result<std::string> ExtractPoliciesFolder(const Context&, const discovery::VornProcess& vp,
                                          const std::string& work_dir) {
  return extractFromVornHome(vp.VornHome, "policies", work_dir);
}

Result<std::string> ExtractConfFolder(const Context&, const discovery::VornProcess& vp,
                                      const std::string& work_dir) {
  return extractFromVornHome(vp.VornHome, "conf", work_dir);
}

Result<std::string> ExtractDotVornFolder(const Context&, const discovery::VornProcess& vp,
                                         const std::string& work_dir) {
  return extractFromVornHome(vp.VornHome, ".vorn", work_dir);
}

Result<std::string> ExtractClusterConfiguration(const Context&, const discovery::VornProcess& vp,
                                                const std::string& work_dir) {
  FileExtraction copied = extractFileFromVornHome(vp.VornHome, ".vorn", "vorn-cluster.properties", work_dir);
  if (!copied.status.ok()) return copied.status;
  return copied.message;
}

Result<std::string> ExtractPlugins(const Context&, const discovery::VornProcess& vp,
                                   const std::string& work_dir) {
  bool v4 = vp.VornVersion.size() >= 2 && strings::StartsWith(vp.VornVersion, "4.");
  return extractFromVornHome(vp.VornHome, v4 ? "server-plugins" : "plugins", work_dir);
}

Result<std::string> ExtractNMFolder(const Context&, const discovery::VornProcess& vp,
                                    const std::string& work_dir) {
  auto copied = extractFromVornHome(vp.VornHome, "nm", work_dir);
  if (!copied.ok() && copied.status().Is(Status::Kind::kNotFound)) {
    return ErrCollectionSkipped("ExtractNMFolder",
                                "Monitoring agent not installed. " + copied.status().message());
  }
  return copied;
}

Result<std::string> ExtractLogsFolder(const Context& ctx, const discovery::VornProcess& vp,
                                      const std::string& work_dir) {
  const Options* opts = ctx.options();
  if (opts == nullptr) return extractFromVornHome(vp.VornHome, "logs", work_dir);
  if (vp.VornHome.empty()) return Status::Error("Vorn home is required");
  std::string logs_path = fsutil::JoinPath({vp.VornHome, "logs"});
  auto logs = fsutil::OpenHomeFolder(vp.VornHome, "logs");
  if (!logs.ok()) {
    if (logs.status().Is(Status::Kind::kNotFound)) return Status::Errorf("{} is invalid", logs_path);
    return logs.status();
  }
  std::vector<fsutil::FolderItem> files;
  Status listed = fsutil::GetItemsBelow(*logs, &files);
  std::string dst = fsutil::JoinPath({work_dir, "logs"});
  if (!listed.ok()) {
    log::Warning("fail reading logs folder dates, {}, continue with all files", listed.message());
    Status copied = fsutil::CopyTree(*logs, dst);
    if (!copied.ok()) return Status::Errorf("Can't copy the logs folder, {}", copied.message());
    return dst;
  }
  Status written = copySelectedLogs(*logs, std::move(files), *opts, work_dir, ctx.env().clock->Now());
  if (!written.ok()) return Status::Errorf("Can't copy the logs folder, {}", written.message());
  return dst;
}

}  // namespace gleaner::collectors
