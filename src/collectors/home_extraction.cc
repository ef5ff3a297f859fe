#include "collectors/home_extraction.h"

#include <algorithm>
#include <chrono>

#include "base/logger.h"
#include "base/strings.h"
#include "fsutil/copy.h"
#include "fsutil/folder_helper.h"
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
  if (auto info = platform::Stat(src); !info.ok() && info.status().Is(Status::Kind::kNotFound)) {
    return Status::Errorf("{} folder {} doesn't exist", folder, src);
  }
  std::string dst = fsutil::JoinPath({work_dir, folder});
  log::Debug("{} dest folder {}", folder, dst);
  Status copied = fsutil::copyFolder(src, dst);
  if (!copied.ok()) return Status::Errorf("Can't copy the {} folder, {}", folder, copied.message());
  return dst;
}

}  // namespace

FileExtraction extractFileFromVornHome(const std::string& home, const std::string& folder,
                                       const std::string& pattern, const std::string& work_dir) {
  if (home.empty()) return {"", Status::Error("Vorn home is required")};
  std::string src_folder = fsutil::JoinPath({home, folder});
  std::vector<std::string> matches = fsutil::MatchingNames(src_folder, pattern);
  int failed = 0;
  for (const auto& name : matches) {
    std::string dst = fsutil::JoinPath({work_dir, name});
    Status s = fsutil::copyFileBuffered(fsutil::JoinPath({src_folder, name}), dst, fsutil::kCopyBufferSize);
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

// Copies one application and its marker; failures are logged only.
void copySelectedApp(const std::string& app_folder, const std::string& work_dir, const std::string& app) {
  std::string dst = fsutil::JoinPath({work_dir, "apps", app});
  Status made = platform::MakeFolders(fsutil::JoinPath({work_dir, "apps"}), 0777);
  if (!made.ok()) {
    log::Error("copy {} to {} failed, {}", app_folder, dst, made.message());
    return;
  }
  Status copied = fsutil::copyFolder(app_folder, dst);
  if (!copied.ok()) log::Error("copy {} to {} failed, {}", app_folder, dst, copied.message());
  (void)fsutil::copyFileBuffered(app_folder + "-anchor.txt", dst + "-anchor.txt", fsutil::kCopyBufferSize);
}

// Copies the newest log files while they are younger than the age limit and the total counted
// before each stays within the size budget (in whole MiB).
void copySelectedLogs(std::vector<fsutil::FolderItem> files, const Options& opts, const std::string& work_dir,
                      std::chrono::system_clock::time_point now) {
  std::stable_sort(files.begin(), files.end(), [](const fsutil::FolderItem& a, const fsutil::FolderItem& b) {
    return a.ModTime() > b.ModTime();
  });
  bool by_age = opts.LogFilesMaxAge > 0 && opts.LogFilesMaxAge <= kMaxAgeDays;
  auto cutoff = now - std::chrono::hours(24) * (by_age ? opts.LogFilesMaxAge : 0);
  int64_t total = 0;
  for (const auto& f : files) {
    if (opts.LogFilesTotalSize > 0 && opts.LogFilesTotalSize < total / kMiB) break;
    if (by_age && cutoff > f.ModTime()) break;
    std::string rel_dir;
    if (auto slash = f.RelativePath.rfind('/'); slash != std::string::npos)
      rel_dir = f.RelativePath.substr(0, slash);
    std::string dst_dir = fsutil::JoinPath({work_dir, "logs", rel_dir});
    std::string dst = fsutil::JoinPath({dst_dir, f.Name()});
    Status s = platform::MakeFolders(dst_dir, 0777);
    if (s.ok()) s = fsutil::copyFileBuffered(f.Path, dst, fsutil::kCopyBufferSize);
    if (!s.ok()) log::Error("copy {} to {} failed, {}", f.Path, dst, s.message());
    total += f.Size();
  }
}

}  // namespace

Result<std::string> ExtractAppsFolder(const Context& ctx, const discovery::VornProcess& vp,
                                      const std::string& work_dir) {
  if (vp.VornHome.empty()) return Status::Error("Vorn home is required");
  std::string apps = fsutil::JoinPath({vp.VornHome, "apps"});
  if (!fsutil::FolderHelper{apps}.IsValid()) return Status::Errorf("{} is invalid", apps);
  const Options* opts = ctx.options();
  if (opts != nullptr && !opts->SelectedAppName.empty()) {
    std::string app_folder = fsutil::JoinPath({apps, opts->SelectedAppName});
    // The name must name a folder directly inside "apps", not somewhere else through "..".
    bool inside = opts->SelectedAppName.find('/') == std::string::npos && opts->SelectedAppName != "." &&
                  opts->SelectedAppName != "..";
    if (inside && fsutil::FolderHelper{app_folder}.IsValid()) {
      copySelectedApp(app_folder, work_dir, opts->SelectedAppName);
      return fsutil::JoinPath({work_dir, "apps"});
    }
    log::Warning("app path {} invalid, continue with all application names", app_folder);
  }
  return extractFromVornHome(vp.VornHome, "apps", work_dir);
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
  if (!copied.ok() && strings::EndsWith(copied.status().message(), "doesn't exist")) {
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
  fsutil::FolderHelper logs{fsutil::JoinPath({vp.VornHome, "logs"})};
  if (!logs.IsValid()) return Status::Errorf("{} is invalid", logs.Path);
  std::vector<fsutil::FolderItem> files;
  Status listed = logs.GetItems(&files);
  if (!listed.ok()) {
    log::Warning("fail reading logs folder dates, {}, continue with all files", listed.message());
    return extractFromVornHome(vp.VornHome, "logs", work_dir);
  }
  copySelectedLogs(std::move(files), *opts, work_dir, ctx.env().clock->Now());
  return fsutil::JoinPath({work_dir, "logs"});
}

}  // namespace gleaner::collectors
