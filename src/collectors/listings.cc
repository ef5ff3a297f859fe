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
};

// The entries below `folder`, each folder's contents before the folder's own entry, names in
// byte order. Links are listed, never walked. Fails only when `folder` itself cannot be read.
Status getRuntimeFilesInFolder(const std::string& folder, std::vector<RuntimeFile>* out) {
  platform::DirListing listing = platform::ReadDir(folder);
  if (!listing.status.ok()) return listing.status;
  std::vector<std::string> names;
  for (auto& e : listing.entries) names.push_back(std::move(e.name));
  std::sort(names.begin(), names.end());
  for (auto& name : names) {
    RuntimeFile f;
    f.Path = fsutil::JoinPath({folder, name});
    f.Name = std::move(name);
    if (auto info = platform::Lstat(f.Path); info.ok()) {
      f.Size = info->size;
      f.ModTime = info->mod_time;
      f.type = info->type;
    }
    if (f.type == platform::FileType::kDirectory) {
      size_t first = out->size();
      if (getRuntimeFilesInFolder(f.Path, out).ok()) {
        int64_t total = 0;
        for (size_t i = first; i < out->size(); ++i) {
          if ((*out)[i].type == platform::FileType::kRegular) total += (*out)[i].Size;
        }
        f.Size = total;
      } else {
        out->resize(first);
      }
    }
    out->push_back(std::move(f));
  }
  return Status::Ok();
}

// The SHA-256 of a file's content, read in blocks through `buf`. Folders, special files (which
// might never end) and paths that cannot be inspected give ""; a failed open or read gives the
// error's text.
std::string Checksum(const RuntimeFile& f, std::vector<char>& buf) {
  if (f.Path.empty()) return "";
  auto info = platform::Stat(f.Path);
  if (!info.ok() || !info->IsRegular()) return "";
  auto file = platform::File::OpenForRead(f.Path);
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

// Adds the entries of `listing` (the folder `folder`) below `node`, in the order the file system
// gave them, folders with their entry count.
void buildTree(const std::string& folder, const platform::DirListing& listing, text_tree::Node& node) {
  if (!listing.status.ok()) return;
  for (const auto& e : listing.entries) {
    std::string path = fsutil::JoinPath({folder, e.name});
    if (e.type == platform::FileType::kDirectory) {
      platform::DirListing inner = platform::ReadDir(path);
      size_t count = inner.status.ok() ? inner.entries.size() : 0;
      buildTree(path, inner, node.AddWithMeta(std::to_string(count), e.name));
    } else {
      auto info = platform::Lstat(path);
      std::string when = info.ok() ? timefmt::RFC3339Local(info->mod_time) : info.status().message();
      node.Add(fmt::format("{} ({})", e.name, when));
    }
  }
}

}  // namespace

Result<std::string> FilesListing(const Context&, const discovery::VornProcess& vp,
                                 const std::string& work_dir) {
  if (vp.VornHome.empty()) return Status::Error("Vorn home is required");
  std::vector<RuntimeFile> files;
  Status walked = getRuntimeFilesInFolder(vp.VornHome, &files);
  if (!walked.ok()) return Status::Errorf("Can't create listing, {}", walked.message());
  std::vector<char> buf(kHashBlockSize);
  std::string text;
  for (const auto& f : files) {
    text += fmt::format("{} | {} | {} | {} | {}\n", f.Name, Checksum(f, buf), f.Size,
                        timefmt::RFC3339Local(f.ModTime), f.Path);
  }
  return saveToFile(work_dir, "listing_" + vp.StringPid() + ".txt", text);
}

Result<std::string> TreeListing(const Context&, const discovery::VornProcess& vp,
                                const std::string& work_dir) {
  if (vp.VornHome.empty()) return Status::Error("Vorn home is required");
  text_tree::Node root(vp.VornHome);
  buildTree(vp.VornHome, platform::ReadDir(vp.VornHome), root);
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
