// FolderHelper: a folder to test and walk; FolderItem: one file found by the walk. Plain values;
// thread-safe as long as the folder is not changed during a walk.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/status.h"
#include "fsutil/tree_walk.h"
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
  // may be a link to a folder). Folders deeper than kDefaultWalkMaxDepth levels are not walked. On
  // the first entry that cannot be read the walk stops and returns that error; `items` keeps what
  // was found before it.
  Status GetItems(std::vector<FolderItem>* items) const;
};

// The regular files below a folder: their bytes (holes counted) and their number.
struct TreeSize {
  uint64_t bytes = 0;
  uint64_t files = 0;
};

// The regular files below the open folder `root`, links not followed; what cannot be read, and
// what lies deeper than `options` allow, counts nothing.
TreeSize SizeBelow(const platform::Dir& root, const WalkOptions& options = {});

// What a walk of GetItemsBelow left out: folders at the depth bound, and (when the walk goes on
// past them) entries that could not be read, each by its RelativePath.
struct WalkGaps {
  std::vector<std::string> cut;
  std::vector<std::pair<std::string, Status>> unreadable;
};

// GetItems of an open folder: the walk (fsutil/tree_walk.h) opens every sub-folder relative to its
// parent, so that no link (not even one put in place of a folder during the walk) leads it out of
// `root`, and goes no deeper than `options` allow (names are always in byte order). With `gaps`,
// the folders it did not enter are recorded there, and an entry that cannot be read is recorded
// and passed over instead of stopping the walk; only a `root` that cannot be read then fails. The
// items' Path is `root`'s path joined with their RelativePath.
Status GetItemsBelow(const platform::Dir& root, std::vector<FolderItem>* items,
                     const WalkOptions& options = {}, WalkGaps* gaps = nullptr);

}  // namespace gleaner::fsutil
