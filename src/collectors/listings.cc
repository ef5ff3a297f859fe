#include "collectors/listings.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "base/sha256.h"
#include "base/text_tree.h"
#include "base/time_format.h"
#include "collectors/disk_usage.h"
#include "collectors/java_runner.h"
#include "fsutil/paths.h"
#include "platform/files.h"

namespace gleaner::collectors {
namespace {

// Files are hashed through one buffer of this size, reused for every file of a listing.
constexpr size_t kHashBlockSize = 1 << 20;

// One entry of the file listing.
struct RuntimeFile {
  std::string Name;
  std::string Path;
  int64_t Size = 0;  // for a folder: the regular files at any depth below it
  std::chrono::system_clock::time_point ModTime;
  platform::FileType type = platform::FileType::kOther;  // the entry's own type (links not followed)
  std::string checksum;                                  // see Checksum
  std::string target;                                    // for a link: where it leads
};

// The SHA-256 of the regular file `name` of `dir`, read in blocks through `buf`. A file is opened
// without following a link and only when it is a regular file; folders, links and special files
// (which might never end) give "". A failed open or read gives the error's text.
std::string Checksum(const platform::Dir& dir, const std::string& name, std::vector<char>& buf) {
  auto file = dir.OpenFile(name);
  if (!file.ok()) return file.status().message();
  Sha256 digest;
  for (;;) {
    auto n = file->Read(buf.data(), buf.size());
    if (!n.ok()) return n.status().message();
    if (*n == 0) break;
    digest.Update(std::string_view(buf.data(), *n));
  }
  return digest.HexDigest();
}

// The entries below the open folder `folder`, each folder's contents before the folder's own
// entry, names in byte order, regular files with their checksum. Links are listed with their
// target, never walked or read; sub-folders are opened relative to their parent. Fails only when
// `folder` itself cannot be read.
Status getRuntimeFilesInFolder(const platform::Dir& folder, std::vector<RuntimeFile>* out,
                               std::vector<char>& buf) {
  platform::DirListing listing = folder.Read();
  if (!listing.status.ok()) return listing.status;
  std::vector<std::string> names;
  for (auto& e : listing.entries) names.push_back(std::move(e.name));
  std::sort(names.begin(), names.end());
  for (auto& name : names) {
    RuntimeFile f;
    f.Path = fsutil::JoinPath({folder.path(), name});
    if (auto info = folder.StatEntry(name); info.ok()) {
      f.Size = info->size;
      f.ModTime = info->mod_time;
      f.type = info->type;
    }
    if (f.type == platform::FileType::kRegular) f.checksum = Checksum(folder, name, buf);
    if (f.type == platform::FileType::kSymlink) {
      auto target = folder.ReadLink(name);
      f.target = target.ok() ? *target : target.status().message();
    }
    if (f.type == platform::FileType::kDirectory) {
      size_t first = out->size();
      auto sub = folder.OpenDir(name);
      if (sub.ok() && getRuntimeFilesInFolder(*sub, out, buf).ok()) {
        int64_t total = 0;
        for (size_t i = first; i < out->size(); ++i) {
          if ((*out)[i].type == platform::FileType::kRegular) total += (*out)[i].Size;
        }
        f.Size = total;
      } else {
        out->resize(first);
      }
    }
    f.Name = std::move(name);
    out->push_back(std::move(f));
  }
  return Status::Ok();
}

// Adds the entries of the open folder `folder` below `node`, in the order the file system gives
// them, folders with their entry count and links with their target.
void buildTree(const platform::Dir& folder, text_tree::Node& node) {
  platform::DirListing listing = folder.Read();
  if (!listing.status.ok()) return;
  for (const auto& e : listing.entries) {
    if (e.type == platform::FileType::kDirectory) {
      auto sub = folder.OpenDir(e.name);
      platform::DirListing inner = sub.ok() ? sub->Read() : platform::DirListing{{}, sub.status()};
      size_t count = inner.status.ok() ? inner.entries.size() : 0;
      text_tree::Node& branch = node.AddWithMeta(std::to_string(count), e.name);
      if (sub.ok()) buildTree(*sub, branch);
      continue;
    }
    auto info = folder.StatEntry(e.name);
    std::string when = info.ok() ? timefmt::RFC3339Local(info->mod_time) : info.status().message();
    std::string label = e.name;
    if (e.type == platform::FileType::kSymlink) {
      auto target = folder.ReadLink(e.name);
      label += " -> " + (target.ok() ? *target : target.status().message());
    }
    node.Add(fmt::format("{} ({})", label, when));
  }
}

}  // namespace

Result<std::string> FilesListing(const Context&, const discovery::VornProcess& vp,
                                 const std::string& work_dir) {
  if (vp.VornHome.empty()) return Status::Error("Vorn home is required");
  std::vector<RuntimeFile> files;
  std::vector<char> buf(kHashBlockSize);
  auto home = platform::Dir::Open(vp.VornHome);
  Status walked = home.ok() ? getRuntimeFilesInFolder(*home, &files, buf) : home.status();
  if (!walked.ok()) return Status::Errorf("Can't create listing, {}", walked.message());
  std::string text;
  for (const auto& f : files) {
    // A link is listed as a link: its own line shows where it leads; its target is never read.
    std::string path = f.type == platform::FileType::kSymlink ? f.Path + " -> " + f.target : f.Path;
    text += fmt::format("{} | {} | {} | {} | {}\n", f.Name, f.checksum, f.Size,
                        timefmt::RFC3339Local(f.ModTime), path);
  }
  return saveToFile(work_dir, "listing_" + vp.StringPid() + ".txt", text);
}

Result<std::string> TreeListing(const Context&, const discovery::VornProcess& vp,
                                const std::string& work_dir) {
  if (vp.VornHome.empty()) return Status::Error("Vorn home is required");
  text_tree::Node root(vp.VornHome);
  if (auto home = platform::Dir::Open(vp.VornHome); home.ok()) buildTree(*home, root);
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
