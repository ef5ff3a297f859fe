/*
 * Turns a folder on disk into a Bundle. OpenFolderBundle opens the root, and List walks it once,
 * before the bundle is handed out, filling the entry list and notes that later reads index into.
 * The walk keeps its own stack of pending sub-folders with their depth. It lists links and special
 * files without reading them, and stops storing entries at the limit. readEntry then streams one
 * entry's bytes to a sink in fixed blocks, up to the budget it is given.
 */
#include "inspect/folder_bundle.h"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "inspect/entry_name.h"
#include "platform/files.h"

namespace gleaner::inspect {
namespace {

constexpr size_t kBlockSize = 256 * 1024;
// Folders deeper than this below the bundle are listed, not entered.
constexpr int kMaxDepth = 32;

class FolderBundle : public Bundle {
 public:
  FolderBundle(std::string origin, const Limits& limits, platform::Dir root)
      : Bundle(std::move(origin), limits), root_(std::move(root)) {}

  void List() {
    struct Pending {
      std::string relative;  // "" for the root, else "a/b"
      int depth = 0;
    };
    std::vector<Pending> stack{{"", 0}};
    // Counts entries met after the entry limit was reached; they are not stored and not descended
    // into, but folders already on the stack are still listed and counted here.
    size_t skipped = 0;
    while (!stack.empty()) {
      Pending p = std::move(stack.back());
      stack.pop_back();
      platform::DirListing listing;
      if (p.relative.empty()) {
        listing = root_.Read();
      } else {
        Result<platform::Dir> dir = root_.OpenDir(p.relative);
        if (!dir.ok()) {
          notes_.push_back(fmt::format("{}: not read: {}", EntryLabel(p.relative), dir.status().message()));
          continue;
        }
        listing = dir->Read();
      }
      if (!listing.status.ok()) notes_.push_back(listing.status.message());
      // Sorted by name, largest first, so a folder's own entries are stored in descending name
      // order.
      std::sort(listing.entries.begin(), listing.entries.end(),
                [](const platform::DirEntry& a, const platform::DirEntry& b) { return a.name > b.name; });
      std::vector<Pending> below;
      for (const platform::DirEntry& d : listing.entries) {
        if (entries_.size() >= limits_.max_entries) {
          ++skipped;
          continue;
        }
        std::string relative = p.relative.empty() ? d.name : p.relative + "/" + d.name;
        Entry e;
        e.label = EntryLabel(relative);
        // A name NameProblem rejects keeps an empty path, so it is never opened or descended into,
        // yet its label is still listed.
        std::string problem = NameProblem(relative);
        if (problem.empty()) e.path = relative;
        switch (d.type) {
          case platform::FileType::kDirectory:
            e.kind = EntryKind::kFolder;
            e.label += "/";
            if (!e.path.empty()) e.path += "/";
            if (!problem.empty()) {
              // Shown only: nothing below a name that is no plain name is looked at.
            } else if (p.depth + 1 < kMaxDepth) {
              below.push_back({relative, p.depth + 1});
            } else {
              e.problem = fmt::format("deeper than {} folders: not entered", kMaxDepth);
            }
            break;
          case platform::FileType::kSymlink:
            e.kind = EntryKind::kLink;
            e.problem = "a link: never followed";
            break;
          case platform::FileType::kRegular: {
            Result<platform::FileStat> st = root_.StatEntry(relative);
            if (st.ok()) e.size = e.compressed = static_cast<uint64_t>(st->size);
            break;
          }
          default:
            e.kind = EntryKind::kOther;
            e.problem = "not a regular file";
        }
        // This replaces any problem the switch set, so a bad name is the problem shown even for a
        // link or a deep folder.
        if (!problem.empty()) e.problem = problem + ": shown, never used as a path";
        entries_.push_back(std::move(e));
      }
      // Depth first, names in byte order: the stack takes the sub-folders in reverse.
      stack.insert(stack.end(), below.begin(), below.end());
    }
    if (skipped > 0) {
      notes_.push_back(
          fmt::format("{} more entries were not looked at (at most {})", skipped, limits_.max_entries));
    }
  }

 protected:
  ReadResult readEntry(size_t index, uint64_t max_bytes, const BlockSink& sink) override {
    ReadResult r;
    std::string relative = entries_[index].path;
    Result<platform::File> file = root_.OpenFile(relative);
    if (!file.ok()) {
      r.status = file.status();
      return r;
    }
    std::vector<char> buffer(kBlockSize);
    while (true) {
      uint64_t want = std::min<uint64_t>(buffer.size(), max_bytes - r.bytes);
      // The budget is used up, so one more byte is probed to tell a file that ends exactly at the
      // budget (cut false) from a longer one (cut true). With max_bytes of 300 KiB it reads 256
      // KiB, then 44 KiB, then probes.
      if (want == 0) {
        char probe;
        Result<size_t> more = file->Read(&probe, 1);
        r.cut = more.ok() && *more > 0;
        break;
      }
      Result<size_t> n = file->Read(buffer.data(), want);
      if (!n.ok()) {
        r.status = n.status();
        break;
      }
      if (*n == 0) break;
      r.bytes += *n;
      // A sink that returns false stops the read early without marking it cut.
      if (!sink(std::string_view(buffer.data(), *n))) break;
    }
    return r;
  }

 private:
  platform::Dir root_;
};

}  // namespace

// List runs before the bundle is returned, so callers always get the full listing; if the root
// does not open, its error is returned unchanged and no bundle is made.
Result<std::unique_ptr<Bundle>> OpenFolderBundle(const std::string& path, const Limits& limits) {
  Result<platform::Dir> root = platform::Dir::Open(path);
  if (!root.ok()) return root.status();
  auto bundle = std::make_unique<FolderBundle>(path, limits, std::move(root).value());
  bundle->List();
  return std::unique_ptr<Bundle>(std::move(bundle));
}

}  // namespace gleaner::inspect
