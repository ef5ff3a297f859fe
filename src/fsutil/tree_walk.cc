/*
 * Walks a folder tree without recursion, using a deque of Frames with one per open folder; each
 * Frame holds its folder's listing and a cursor into it. Each turn visits the next entry of the
 * top frame. On kEnter for a folder within the bound, it opens the sub-folder relative to its
 * parent and pushes a frame, and a used-up frame gets Leave and is popped.
 */
#include "fsutil/tree_walk.h"

#include <algorithm>
#include <deque>
#include <optional>
#include <vector>

namespace gleaner::fsutil {
namespace {

// One folder being walked: the open folder, its entries and how far the walk got in them.
struct Frame {
  std::optional<platform::Dir> owned;  // empty for the root, which the caller holds
  const platform::Dir* dir = nullptr;
  std::string relative;
  std::vector<platform::DirEntry> entries;
  size_t next = 0;
  Status read;  // a failure part-way through reading the entries
  int depth = 0;
};

void order(std::vector<platform::DirEntry>& entries, const WalkOptions& options) {
  if (!options.sorted) return;
  std::sort(entries.begin(), entries.end(),
            [](const platform::DirEntry& a, const platform::DirEntry& b) { return a.name < b.name; });
}

}  // namespace

Status WalkTree(const platform::Dir& root, WalkVisitor& visitor, const WalkOptions& options) {
  using Next = WalkVisitor::Next;
  platform::DirListing listing = root.Read();
  // Only a root that yields no entries fails up front; a partial read is walked, and its failure
  // goes to Leave and to the return value.
  if (listing.entries.empty() && !listing.status.ok()) return listing.status;
  const Status root_read = listing.status;
  order(listing.entries, options);
  // A deque keeps every frame where it is while frames are added above it.
  std::deque<Frame> stack;
  stack.push_back(Frame{std::nullopt, &root, "", std::move(listing.entries), 0, root_read, 0});
  if (!visitor.Enter(root, "", stack.back().entries.size())) stack.back().entries.clear();
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.entries.size()) {
      Next next = visitor.Leave(*top.dir, top.relative, top.read);
      stack.pop_back();
      // A kStop here or further down breaks out with frames still on the stack; their Leave is
      // never called.
      if (next == Next::kStop) break;
      continue;
    }
    const platform::DirEntry& e = top.entries[top.next++];
    const std::string relative = top.relative.empty() ? e.name : top.relative + "/" + e.name;
    const WalkEntry entry{*top.dir, e.name, relative, e.type, top.depth + 1};
    Next next = visitor.Visit(entry);
    if (next == Next::kStop) break;
    if (next != Next::kEnter || e.type != platform::FileType::kDirectory) continue;
    // With max_depth 256, a folder at depth 256 is visited and Cut, never opened.
    if (entry.depth >= options.max_depth) {
      visitor.Cut(entry);
      continue;
    }
    Result<platform::Dir> sub = top.dir->OpenDir(e.name);
    platform::DirListing inner = sub.ok() ? sub->Read() : platform::DirListing{{}, sub.status()};
    if (inner.entries.empty() && !inner.status.ok()) {
      if (visitor.Unreadable(entry, inner.status) == Next::kStop) break;
      continue;
    }
    order(inner.entries, options);
    stack.push_back(
        Frame{std::move(*sub), nullptr, relative, std::move(inner.entries), 0, inner.status, entry.depth});
    Frame& pushed = stack.back();
    // Set only now, after the move into the deque, so dir points at the stored optional and not at
    // the moved-from sub.
    pushed.dir = &*pushed.owned;
    if (!visitor.Enter(*pushed.dir, pushed.relative, pushed.entries.size())) pushed.entries.clear();
  }
  return root_read;
}

}  // namespace gleaner::fsutil
