#include "fsutil/folder_helper.h"

#include <algorithm>

#include "fsutil/paths.h"

namespace gleaner::fsutil {
namespace {

// Appends the non-folder entries below the open folder `dir` (whose path relative to the root is
// `rel`). Sub-folders are opened relative to their parent without following links.
Status walk(const platform::Dir& dir, const std::string& rel, std::vector<FolderItem>* items) {
  platform::DirListing listing = dir.Read();
  if (!listing.status.ok()) return listing.status;
  std::vector<std::string> names;
  names.reserve(listing.entries.size());
  for (auto& e : listing.entries) names.push_back(std::move(e.name));
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    std::string rel_path = rel.empty() ? name : JoinPath({rel, name});
    auto info = dir.StatEntry(name);
    if (!info.ok()) return info.status();
    if (info->IsDir()) {
      auto sub = dir.OpenDir(name);
      if (!sub.ok()) return sub.status();
      Status inner = walk(*sub, rel_path, items);
      if (!inner.ok()) return inner;
      continue;
    }
    items->push_back(FolderItem{name, *info, JoinPath({dir.path(), name}), rel_path});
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
  auto dir = platform::Dir::Open(Path);
  if (!dir.ok()) return dir.status();
  return GetItemsBelow(*dir, items);
}

Status GetItemsBelow(const platform::Dir& root, std::vector<FolderItem>* items) {
  return walk(root, "", items);
}

}  // namespace gleaner::fsutil
