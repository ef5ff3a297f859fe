// FolderHelper: a folder to test and walk; FolderItem: one file found by the walk. Plain values;
// thread-safe as long as the folder is not changed during a walk.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "base/status.h"
#include "platform/files.h"

namespace gleaner::fsutil {

// One entry found by FolderHelper::GetItems, with the file system's information about it (the
// entry itself; a symbolic link is described as a link).
struct FolderItem {
  std::string name;
  platform::FileStat info;
  std::string Path;          // the folder's path joined with the names below it
  std::string RelativePath;  // the same path relative to the walked folder

  bool IsDir() const { return info.IsDir(); }
  std::chrono::system_clock::time_point ModTime() const { return info.mod_time; }
  uint32_t Mode() const { return info.mode; }
  const std::string& Name() const { return name; }
  int64_t Size() const { return info.size; }
  const platform::FileStat& Sys() const { return info; }
};

struct FolderHelper {
  std::string Path;

  // True when Path exists (following links) and is a folder.
  bool IsValid() const;

  // Walks the tree below Path depth first, each folder's names in byte order, and appends every
  // entry that is not a folder to `items`. Symbolic links are listed, never followed (Path itself
  // may be a link to a folder). On the first entry that cannot be read the walk stops and returns
  // that error; `items` keeps what was found before it.
  Status GetItems(std::vector<FolderItem>* items) const;
};

// GetItems of an open folder: the walk opens every sub-folder relative to its parent, so that no
// link (not even one put in place of a folder during the walk) leads it out of `root`. The items'
// Path is `root`'s path joined with their RelativePath.
Status GetItemsBelow(const platform::Dir& root, std::vector<FolderItem>* items);

}  // namespace gleaner::fsutil
