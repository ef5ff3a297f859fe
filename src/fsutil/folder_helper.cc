/*
 * Two tree walks built on WalkTree with visitors. ItemGatherer enters every folder and turns every
 * other entry into a FolderItem. On an entry it cannot read, it either keeps the error and stops,
 * or records the entry in WalkGaps and goes on. SizeCounter adds up the sizes of regular files for
 * SizeBelow. FolderHelper::GetItems checks that Path is a folder, opens it and hands it to
 * GetItemsBelow, which always asks for sorted names.
 */
#include "fsutil/folder_helper.h"

#include <algorithm>

#include "fsutil/paths.h"

namespace gleaner::fsutil {
namespace {

// Gathers the entries that are not folders; stops at the first that cannot be read, or records it
// in the gaps when given.
class ItemGatherer : public WalkVisitor {
 public:
  ItemGatherer(std::vector<FolderItem>* items, WalkGaps* gaps) : items_(items), gaps_(gaps) {}

  Next Visit(const WalkEntry& entry) override {
    auto info = entry.parent.StatEntry(entry.name);
    // An entry that cannot be described is never added to items; stop decides whether the walk
    // ends.
    if (!info.ok()) return stop(entry.relative, info.status());
    if (info->IsDir()) return Next::kEnter;
    items_->push_back(
        FolderItem{entry.name, *info, JoinPath({entry.parent.path(), entry.name}), entry.relative});
    return Next::kContinue;
  }
  Next Leave(const platform::Dir&, const std::string& relative, const Status& read) override {
    // The root's own reading failure is the walk's result.
    return read.ok() || relative.empty() ? Next::kContinue : stop(relative, read);
  }
  Next Unreadable(const WalkEntry& folder, const Status& error) override {
    return stop(folder.relative, error);
  }
  void Cut(const WalkEntry& folder) override {
    if (gaps_ != nullptr) gaps_->cut.push_back(folder.relative);
  }

  const Status& error() const { return error_; }

 private:
  // Without gaps, the first error is kept and the walk ends; with gaps, each error is recorded
  // with its relative path, the walk continues and error_ stays ok.
  Next stop(const std::string& relative, const Status& error) {
    if (gaps_ != nullptr) {
      gaps_->unreadable.emplace_back(relative, error);
      return Next::kContinue;
    }
    error_ = error;
    return Next::kStop;
  }

  std::vector<FolderItem>* items_;
  WalkGaps* gaps_;
  Status error_;
};

// Adds up the regular files met.
class SizeCounter : public WalkVisitor {
 public:
  Next Visit(const WalkEntry& entry) override {
    if (entry.type == platform::FileType::kDirectory) return Next::kEnter;
    // An entry counts only when both the walk's type and a fresh stat say regular; a negative size
    // adds 0.
    if (entry.type != platform::FileType::kRegular) return Next::kContinue;
    if (auto info = entry.parent.StatEntry(entry.name); info.ok() && info->IsRegular()) {
      size_.bytes += static_cast<uint64_t>(std::max<int64_t>(info->size, 0));
      ++size_.files;
    }
    return Next::kContinue;
  }
  const TreeSize& size() const { return size_; }

 private:
  TreeSize size_;
};

}  // namespace

TreeSize SizeBelow(const platform::Dir& root, const WalkOptions& options) {
  SizeCounter counter;
  (void)WalkTree(root, counter, options);  // what cannot be read counts nothing
  return counter.size();
}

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

Status GetItemsBelow(const platform::Dir& root, std::vector<FolderItem>* items, const WalkOptions& options,
                     WalkGaps* gaps) {
  ItemGatherer gatherer(items, gaps);
  WalkOptions sorted = options;
  sorted.sorted = true;
  Status walked = WalkTree(root, gatherer, sorted);
  // When the gatherer kept an error, that error is returned in place of WalkTree's own result.
  return gatherer.error().ok() ? walked : gatherer.error();
}

}  // namespace gleaner::fsutil
