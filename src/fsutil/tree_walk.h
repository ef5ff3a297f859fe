// WalkTree: the one walk of a folder tree, depth first and without recursion, so that a tree of
// any depth (19,000 nested folders planted in a runtime home) costs neither the stack nor more
// than one open folder per level. Folders deeper than a bound are not entered; the visitor is told
// of each one so that it can list what was cut. Every sub-folder is opened relative to its parent
// without following a link (platform::Dir), so no link leads the walk out of the tree, and links
// are visited as entries, never walked. Not thread-safe: one walk, one visitor, one thread.
#pragma once

#include <cstddef>
#include <string>

#include "base/status.h"
#include "platform/files.h"

namespace gleaner::fsutil {

// The depth bound of walks over trees that other accounts may write, unless a setting says
// otherwise (fsutil/copy.h), and the most a setting may ask for: each level holds one open folder.
inline constexpr int kDefaultWalkMaxDepth = 256;
inline constexpr int kMostWalkMaxDepth = 4096;
// The depth bound of walks over the tool's own work folder, which holds copies of trees at most
// kMostWalkMaxDepth deep a few levels down.
inline constexpr int kWorkFolderMaxDepth = kMostWalkMaxDepth + 8;

struct WalkOptions {
  // Entries of the root are at depth 1. A folder at this depth is visited but not entered: its
  // entries would lie deeper than the bound (the visitor's Cut is called for it).
  int max_depth = kDefaultWalkMaxDepth;
  // Each folder's names in byte order; false: in the order the file system gives them.
  bool sorted = true;
};

// One entry met by the walk. The references are valid during the call only.
struct WalkEntry {
  const platform::Dir& parent;  // the open folder that holds the entry
  const std::string& name;
  const std::string& relative;  // the entry's path below the root: names joined by "/"
  platform::FileType type;      // the entry's own type, a link not followed
  int depth;                    // 1 for the root's entries
};

class WalkVisitor {
 public:
  enum class Next { kContinue, kEnter, kStop };
  virtual ~WalkVisitor() = default;

  // Every entry, in walk order. kEnter (only for a folder) walks into it; kStop ends the walk.
  virtual Next Visit(const WalkEntry& entry) = 0;
  // A folder about to be walked (the root first, with an empty `relative`), opened, with the
  // number of entries read from it. False leaves its entries out (Leave still follows).
  virtual bool Enter(const platform::Dir& dir, const std::string& relative, size_t entries) {
    (void)dir, (void)relative, (void)entries;
    return true;
  }
  // After a folder's entries (the root last); `read` is the failure of reading its entries when
  // only some could be read, else ok. kStop ends the walk.
  virtual Next Leave(const platform::Dir& dir, const std::string& relative, const Status& read) {
    (void)dir, (void)relative, (void)read;
    return Next::kContinue;
  }
  // A folder that was to be entered but could not be opened, or whose entries could not be read
  // at all. kStop ends the walk.
  virtual Next Unreadable(const WalkEntry& folder, const Status& error) {
    (void)folder, (void)error;
    return Next::kContinue;
  }
  // A folder that was to be entered but lies at the depth bound.
  virtual void Cut(const WalkEntry& folder) { (void)folder; }
};

// Walks the tree below the open folder `root`. Returns the failure to read the root's entries
// (nothing is visited when none could be read; with some read, after walking them), else ok, also
// when the visitor stopped the walk.
Status WalkTree(const platform::Dir& root, WalkVisitor& visitor, const WalkOptions& options);

}  // namespace gleaner::fsutil
