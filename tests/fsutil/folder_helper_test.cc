/*
 * Tests FolderHelper's check that a path names a folder, and its recursive listing. GetItems fills
 * the caller's vector depth-first in name order. Folders show only through what they hold, and
 * links are listed as items without being entered. At the first folder it cannot open, GetItems
 * stops with that error and keeps what it already gathered. GetItemsBelow walks an already opened
 * platform::Dir under WalkOptions. Given a WalkGaps, it carries on past unreadable folders and
 * records them, along with the folders left out by max_depth.
 */
#include "fsutil/folder_helper.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "testing/temp_dir.h"
#include "testing/unprivileged.h"

namespace gleaner::fsutil {
namespace {

namespace fs = std::filesystem;

TEST(FolderHelperTest, IsValid) {
  testing::TempDir dir;
  dir.Write("file.txt", "x");
  fs::create_directory(dir.path() / "sub");
  // A link to a folder counts as valid, so IsValid follows a link at the path itself.
  fs::create_directory_symlink(dir.path() / "sub", dir.path() / "link-to-sub");
  struct Case {
    std::string path;
    bool want;
  } cases[] = {
      {dir.str(), true},
      {(dir.path() / "sub").string(), true},
      {(dir.path() / "link-to-sub").string(), true},
      {(dir.path() / "file.txt").string(), false},
      {(dir.path() / "missing").string(), false},
      {(dir.path() / std::string(300, 'n')).string(), false},  // name too long
      {dir.str() + std::string("/sub\0/x", 7), false},         // a NUL byte is refused
      {(dir.path() / "file.txt/below").string(), false},       // a file is not a folder
  };
  // The path is streamed on failure so the failing case can be told apart.
  for (const auto& c : cases) EXPECT_EQ(FolderHelper{c.path}.IsValid(), c.want) << c.path;
}

// Reduces items to their relative paths in walk order, so a whole listing is compared in one
// expectation.
std::vector<std::string> relativePaths(const std::vector<FolderItem>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i.RelativePath);
  return out;
}

TEST(FolderHelperTest, GetItemsWalksDepthFirstInNameOrderWithoutFollowingLinks) {
  testing::TempDir dir;
  dir.Write("root/b.txt", "bb");
  dir.Write("root/sub/two.log", "22");
  dir.Write("root/sub/one.log", "1");
  dir.Write("root/a/deeper/z", "");
  // loop points back at root; a walk that followed it would never end, so it must appear only as
  // an item.
  fs::create_directory_symlink(dir.path() / "root", dir.path() / "root/sub/loop");
  // self is a relative link to its own name, a link that resolves to itself; it is expected as a
  // plain item.
  fs::create_symlink("self", dir.path() / "root/self");
  std::string root = (dir.path() / "root").string();

  std::vector<FolderItem> items;
  ASSERT_TRUE(FolderHelper{root}.GetItems(&items).ok());
  // Name order puts a before b.txt before self before sub, and inside sub loop before one.log
  // before two.log. The folders a, a/deeper and sub add no items of their own.
  EXPECT_EQ(relativePaths(items), (std::vector<std::string>{"a/deeper/z", "b.txt", "self", "sub/loop",
                                                            "sub/one.log", "sub/two.log"}));
  // Index 4 is sub/one.log in the order above: Path joins the root and the relative path, and Size
  // is its one byte.
  EXPECT_EQ(items[4].Path, root + "/sub/one.log");
  EXPECT_EQ(items[4].Name(), "one.log");
  EXPECT_EQ(items[4].Size(), 1);
  EXPECT_FALSE(items[4].IsDir());
  // Index 3 is sub/loop; its Sys type is the link itself, not the folder it points to.
  EXPECT_EQ(items[3].Sys().type, platform::FileType::kSymlink);

  // A walk that starts at a link to a folder walks that folder.
  fs::create_directory_symlink(dir.path() / "root/sub", dir.path() / "sub-link");
  items.clear();
  ASSERT_TRUE(FolderHelper{(dir.path() / "sub-link").string()}.GetItems(&items).ok());
  EXPECT_EQ(relativePaths(items), (std::vector<std::string>{"loop", "one.log", "two.log"}));
}

TEST(FolderHelperTest, GetItemsStopsAtAnUnreadableFolder) {
  testing::TempDir dir;
  // RunUnprivileged is needed because a privileged process would read b/locked whatever its mode;
  // OpenToAll lets that process reach the temp folder.
  testing::OpenToAll(dir.path());
  dir.Write("a/file", "1");
  dir.Write("b/locked/file", "2");
  dir.Write("c/file", "3");
  fs::permissions(dir.path() / "b/locked", fs::perms::none);
  EXPECT_TRUE(testing::RunUnprivileged([&] {
    std::vector<FolderItem> items;
    Status s = FolderHelper{dir.str()}.GetItems(&items);
    EXPECT_EQ(s.message(), "open " + dir.str() + "/b/locked: Permission denied");
    // The walk returns at b/locked: a/file, met first in name order, is kept, and c/file is never
    // reached.
    EXPECT_EQ(relativePaths(items), std::vector<std::string>{"a/file"});
  }));
}

// With gaps to record them in, a walk goes on past what it cannot read and names it, and names
// the folders it did not enter for the depth bound.
TEST(FolderHelperTest, GetItemsBelowRecordsItsGaps) {
  testing::TempDir dir;
  testing::OpenToAll(dir.path());
  dir.Write("a/file", "1");
  dir.Write("b/locked/file", "2");
  dir.Write("c/d/e/deep", "3");
  dir.Write("top", "4");
  fs::permissions(dir.path() / "b/locked", fs::perms::none);
  EXPECT_TRUE(testing::RunUnprivileged([&] {
    auto root = platform::Dir::Open(dir.str());
    ASSERT_TRUE(root.ok());
    std::vector<FolderItem> items;
    WalkGaps gaps;
    // With max_depth 2, a/file and top are kept, but the folders b/locked and c/d are not entered.
    // They are recorded as cut, so the locked folder is never opened and nothing is unreadable.
    ASSERT_TRUE(GetItemsBelow(*root, &items, WalkOptions{.max_depth = 2}, &gaps).ok());
    EXPECT_EQ(relativePaths(items), (std::vector<std::string>{"a/file", "top"}));
    EXPECT_EQ(gaps.cut, (std::vector<std::string>{"b/locked", "c/d"}));
    EXPECT_TRUE(gaps.unreadable.empty());
    items.clear();
    // gaps is reset so the second walk's records stand alone.
    gaps = {};
    // Default options here set no depth bound. The locked folder is reached and recorded with its
    // open error, and the walk goes on to c/d/e/deep and top.
    ASSERT_TRUE(GetItemsBelow(*root, &items, {}, &gaps).ok());
    EXPECT_EQ(relativePaths(items), (std::vector<std::string>{"a/file", "c/d/e/deep", "top"}));
    ASSERT_EQ(gaps.unreadable.size(), 1u);
    EXPECT_EQ(gaps.unreadable[0].first, "b/locked");
    EXPECT_EQ(gaps.unreadable[0].second.message(), "open " + dir.str() + "/b/locked: Permission denied");
  }));
}

TEST(FolderHelperTest, GetItemsOfAMissingFolderFails) {
  testing::TempDir dir;
  std::vector<FolderItem> items;
  EXPECT_FALSE(FolderHelper{(dir.path() / "missing").string()}.GetItems(&items).ok());
  // A failed walk adds nothing to the caller's vector.
  EXPECT_TRUE(items.empty());
}

}  // namespace
}  // namespace gleaner::fsutil
