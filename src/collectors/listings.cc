#include "collectors/listings.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "base/text_tree.h"
#include "base/time_format.h"
#include "collectors/disk_usage.h"
#include "collectors/java_runner.h"
#include "fsutil/copy.h"
#include "fsutil/paths.h"
#include "fsutil/size_text.h"
#include "fsutil/tree_walk.h"
#include "platform/file_copy.h"
#include "platform/files.h"

namespace gleaner::collectors {
namespace {

// One entry of the file listing.
struct RuntimeFile {
  std::string Name;
  std::string Path;
  int64_t Size = 0;  // for a folder: the regular files at any depth below it
  std::chrono::system_clock::time_point ModTime;
  platform::FileType type = platform::FileType::kOther;  // the entry's own type (links not followed)
  std::string checksum;                                  // see Checksum; for a folder left out, why
  std::string target;                                    // for a link: where it leads
};

// The SHA-256 of the regular file `name` of `dir` of `size` bytes, read in blocks; a stop
// requested between two blocks fails with kInterrupted. A file is opened without following a link
// and only when it is a regular file. A file larger than the per-file cap is not read: "not
// hashed: larger than <cap> (GLEANER_COPY_MAX_FILE)"; a failed open or read gives the error's
// text.
Result<std::string> Checksum(const platform::Dir& dir, const std::string& name, int64_t size,
                             const fsutil::CopyAccount& account) {
  const uint64_t cap = account.limits().max_file;
  const std::string too_large =
      fmt::format("not hashed: larger than {} ({})", fsutil::ByteSizeText(cap), fsutil::kCopyMaxFileSetting);
  if (size > 0 && static_cast<uint64_t>(size) > cap) return too_large;
  auto file = dir.OpenFile(name);
  if (!file.ok()) return file.status().message();
  // One byte past the cap tells a file that grew beyond it since it was listed.
  Result<platform::Copied> read = platform::ReadThrough(
      *file, platform::CopySpec{.max_bytes = cap + 1, .sha256 = true, .stop = account.stop()});
  if (!read.ok()) {
    if (read.status().Is(Status::Kind::kInterrupted)) return read.status();
    return read.status().message();
  }
  if (read->bytes > cap) return too_large;
  return read->sha256;
}

RuntimeFile describe(const platform::Dir& folder, const std::string& name) {
  RuntimeFile f;
  f.Name = name;
  f.Path = fsutil::JoinPath({folder.path(), name});
  if (auto info = folder.StatEntry(name); info.ok()) {
    f.Size = info->size;
    f.ModTime = info->mod_time;
    f.type = info->type;
  }
  if (f.type == platform::FileType::kSymlink) {
    auto target = folder.ReadLink(name);
    f.target = target.ok() ? *target : target.status().message();
  }
  return f;
}

// Gathers the entries below the home, each folder's contents before the folder's own entry, names
// in byte order, regular files with their checksum. Links are listed with their target, never
// walked or read. An unreadable folder keeps its own size and lists no contents; a folder at the
// depth bound is listed with why its contents are not.
class ListingWalker : public fsutil::WalkVisitor {
 public:
  ListingWalker(std::vector<RuntimeFile>* out, const fsutil::CopyAccount& account)
      : out_(out), account_(account) {}

  Next Visit(const fsutil::WalkEntry& entry) override {
    RuntimeFile f = describe(entry.parent, entry.name);
    if (f.type == platform::FileType::kDirectory) {
      folder_ = std::move(f);
      return Next::kEnter;
    }
    if (f.type == platform::FileType::kRegular) {
      Result<std::string> sum = Checksum(entry.parent, entry.name, f.Size, account_);
      if (!sum.ok()) {
        stopped_ = sum.status();
        return Next::kStop;
      }
      f.checksum = std::move(*sum);
    }
    out_->push_back(std::move(f));
    return Next::kContinue;
  }

  bool Enter(const platform::Dir&, const std::string& relative, size_t) override {
    if (!relative.empty()) open_.push_back({out_->size(), std::move(folder_)});
    return true;
  }

  Next Leave(const platform::Dir&, const std::string& relative, const Status& read) override {
    if (relative.empty()) return Next::kContinue;
    auto [first, folder] = std::move(open_.back());
    open_.pop_back();
    if (read.ok()) {
      int64_t total = 0;
      for (size_t i = first; i < out_->size(); ++i) {
        if ((*out_)[i].type == platform::FileType::kRegular) total += (*out_)[i].Size;
      }
      folder.Size = total;
    } else {
      out_->resize(first);
    }
    out_->push_back(std::move(folder));
    return Next::kContinue;
  }

  Next Unreadable(const fsutil::WalkEntry&, const Status&) override {
    out_->push_back(std::move(folder_));
    return Next::kContinue;
  }

  void Cut(const fsutil::WalkEntry&) override {
    folder_.checksum = fmt::format("not listed: deeper than {} levels ({})", account_.limits().max_depth,
                                   fsutil::kWalkMaxDepthSetting);
    out_->push_back(std::move(folder_));
  }

  // kInterrupted when a stop ended the walk.
  const Status& stopped() const { return stopped_; }

 private:
  std::vector<RuntimeFile>* out_;
  const fsutil::CopyAccount& account_;
  RuntimeFile folder_;                                // the folder just visited
  std::vector<std::pair<size_t, RuntimeFile>> open_;  // folders being walked: first entry, own line
  Status stopped_;
};

// Adds the entries below the home to the tree, in the order the file system gives them, folders
// with their entry count and links with their target; an unreadable folder has the count 0 and a
// folder at the depth bound says why its entries are not shown.
class TreeWalker : public fsutil::WalkVisitor {
 public:
  TreeWalker(text_tree::Node& root, int max_depth) : max_depth_(max_depth) { nodes_.push_back(&root); }

  Next Visit(const fsutil::WalkEntry& entry) override {
    if (entry.type == platform::FileType::kDirectory) return Next::kEnter;
    auto info = entry.parent.StatEntry(entry.name);
    std::string when = info.ok() ? timefmt::RFC3339Local(info->mod_time) : info.status().message();
    std::string label = entry.name;
    if (entry.type == platform::FileType::kSymlink) {
      auto target = entry.parent.ReadLink(entry.name);
      label += " -> " + (target.ok() ? *target : target.status().message());
    }
    nodes_.back()->Add(fmt::format("{} ({})", label, when));
    return Next::kContinue;
  }

  bool Enter(const platform::Dir&, const std::string& relative, size_t entries) override {
    if (!relative.empty())
      nodes_.push_back(&nodes_.back()->AddWithMeta(std::to_string(entries), nameOf(relative)));
    return true;
  }

  Next Leave(const platform::Dir&, const std::string& relative, const Status&) override {
    if (!relative.empty()) nodes_.pop_back();
    return Next::kContinue;
  }

  Next Unreadable(const fsutil::WalkEntry& folder, const Status&) override {
    nodes_.back()->AddWithMeta("0", folder.name);
    return Next::kContinue;
  }

  void Cut(const fsutil::WalkEntry& folder) override {
    nodes_.back()->AddWithMeta("?", fmt::format("{} (not listed: deeper than {} levels, {})", folder.name,
                                                max_depth_, fsutil::kWalkMaxDepthSetting));
  }

 private:
  static std::string nameOf(const std::string& relative) {
    size_t slash = relative.rfind('/');
    return slash == std::string::npos ? relative : relative.substr(slash + 1);
  }

  int max_depth_;
  std::vector<text_tree::Node*> nodes_;
};

}  // namespace

Result<std::string> FilesListing(const Context& ctx, const discovery::VornProcess& vp,
                                 const std::string& work_dir) {
  if (vp.VornHome.empty()) return Status::Error("Vorn home is required");
  std::vector<RuntimeFile> files;
  const fsutil::CopyAccount& account = ctx.copies();
  ListingWalker walker(&files, account);
  auto home = platform::Dir::Open(vp.VornHome);
  Status walked =
      home.ok() ? fsutil::WalkTree(*home, walker, {.max_depth = account.limits().max_depth, .sorted = true})
                : home.status();
  if (walked.ok()) walked = walker.stopped();
  if (!walked.ok())
    return Status::Make(walked.kind(), fmt::format("Can't create listing, {}", walked.message()));
  std::string text;
  for (const auto& f : files) {
    // A link is listed as a link: its own line shows where it leads; its target is never read.
    std::string path = f.type == platform::FileType::kSymlink ? f.Path + " -> " + f.target : f.Path;
    text += fmt::format("{} | {} | {} | {} | {}\n", f.Name, f.checksum, f.Size,
                        timefmt::RFC3339Local(f.ModTime), path);
  }
  return saveToFile(work_dir, "listing_" + vp.StringPid() + ".txt", text);
}

Result<std::string> TreeListing(const Context& ctx, const discovery::VornProcess& vp,
                                const std::string& work_dir) {
  if (vp.VornHome.empty()) return Status::Error("Vorn home is required");
  text_tree::Node root(vp.VornHome);
  const int max_depth = ctx.copies().limits().max_depth;
  TreeWalker walker(root, max_depth);
  // An unreadable home gives the root line alone.
  if (auto home = platform::Dir::Open(vp.VornHome); home.ok())
    (void)fsutil::WalkTree(*home, walker, {.max_depth = max_depth, .sorted = false});
  return saveToFile(work_dir, "tree_" + vp.StringPid() + ".txt", root.Render());
}

Result<std::string> DiskUsage(const Context& ctx, const discovery::VornProcess& vp,
                              const std::string& work_dir) {
  if (vp.VornHome.empty()) return Status::Error("Vorn home is required");
  auto usage = du::NewDiskUsage(*ctx.env().system, vp.VornHome);
  if (!usage.ok()) return Status::Errorf("failed to calculate disk usage, {}", usage.status().message());
  return saveToFile(work_dir, "diskusage_" + vp.StringPid() + ".txt", usage->Report(vp.VornHome));
}

}  // namespace gleaner::collectors
