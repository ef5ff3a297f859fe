#include "fsutil/folder_helper.h"

#include <algorithm>

#include "fsutil/paths.h"

namespace gleaner::fsutil {
namespace {

// Appends the non-folder entries below `dir` (whose path relative to the root is `rel`).
Status walk(const std::string& dir, const std::string& rel, std::vector<FolderItem>* items) {
  platform::DirListing listing = platform::ReadDir(dir);
  if (!listing.status.ok()) return listing.status;
  std::vector<std::string> names;
  names.reserve(listing.entries.size());
  for (auto& e : listing.entries) names.push_back(std::move(e.name));
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    std::string path = JoinPath({dir, name});
    std::string rel_path = rel.empty() ? name : JoinPath({rel, name});
    auto info = platform::Lstat(path);
    if (!info.ok()) return info.status();
    if (info->IsDir()) {
      Status inner = walk(path, rel_path, items);
      if (!inner.ok()) return inner;
      continue;
    }
    items->push_back(FolderItem{name, *info, path, rel_path});
  }
  return Status::Ok();
}

}  // namespace

bool FolderHelper::IsValid() const {
  auto info = platform::Stat(Path);
  return info.ok() && info->IsDir();
}

Status FolderHelper::GetItems(std::vector<FolderItem>* items) const {
  auto info = platform::Stat(Path);
  if (!info.ok()) return info.status();
  if (!info->IsDir()) return Status::Errorf("{} is not a folder", Path);
  return walk(Path, "", items);
}

}  // namespace gleaner::fsutil
