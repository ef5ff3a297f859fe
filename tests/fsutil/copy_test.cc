#include "fsutil/copy.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>

#include "platform/files.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"
#include "testing/unprivileged.h"

namespace gleaner::fsutil {
namespace {

namespace fs = std::filesystem;
using std::chrono::system_clock;

system_clock::time_point modTime(const fs::path& p) { return platform::Stat(p.string())->mod_time; }

void setModTime(const fs::path& p, system_clock::time_point t) {
  ASSERT_TRUE(platform::SetFileTimes(p.string(), t, t).ok());
}

TEST(CopyFileBufferedTest, CopiesContentThroughAnyBufferSize) {
  testing::TempDir dir;
  struct Case {
    size_t bytes;
    size_t buffer;
  } cases[] = {{0, 1000}, {999, 1000}, {1000, 1000}, {1001, 1000}, {5000, 1}, {70000, 4096}};
  int n = 0;
  for (const auto& c : cases) {
    std::string content;
    for (size_t i = 0; i < c.bytes; ++i) content += static_cast<char>('a' + i % 26);
    auto src = dir.Write("src" + std::to_string(n), content);
    auto dst = dir.path() / ("dst" + std::to_string(n++));
    ASSERT_TRUE(copyFileBuffered(src.string(), dst.string(), c.buffer).ok()) << c.bytes;
    EXPECT_EQ(testing::ReadFile(dst), content) << c.bytes << " bytes through " << c.buffer;
  }
}

TEST(CopyFileBufferedTest, KeepsTheModificationTimeAsBothTimes) {
  testing::TempDir dir;
  auto src = dir.Write("src", "data");
  auto old = system_clock::now() - std::chrono::hours(50) - std::chrono::minutes(7);
  setModTime(src, old);
  auto dst = dir.path() / "dst";
  ASSERT_TRUE(copyFileBuffered(src.string(), dst.string(), kCopyBufferSize).ok());
  EXPECT_EQ(modTime(dst), old);
  struct stat st;
  ASSERT_EQ(::stat(dst.c_str(), &st), 0);
  EXPECT_EQ(st.st_atim.tv_sec, st.st_mtim.tv_sec);
}

TEST(CopyFileBufferedTest, Failures) {
  testing::TempDir dir;
  auto src = dir.Write("src", "new");
  auto existing = dir.Write("existing", "old");
  fs::create_directory(dir.path() / "folder");
  ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0644), 0);
  fs::create_directory_symlink(dir.path() / "folder", dir.path() / "folder-link");
  fs::create_symlink("loop-b", dir.path() / "loop-a");
  fs::create_symlink("loop-a", dir.path() / "loop-b");
  std::string d = dir.str();
  struct Case {
    std::string src, dst, want;
  } cases[] = {
      {d + "/src", d + "/existing", "file " + d + "/existing already exists"},
      {d + "/folder", d + "/out1", d + "/folder is not a regular file"},
      {d + "/folder-link", d + "/out2", d + "/folder-link is not a regular file"},
      {d + "/fifo", d + "/out3", d + "/fifo is not a regular file"},
      {d + "/missing", d + "/out4", "stat " + d + "/missing: No such file or directory"},
      {d + "/loop-a", d + "/out5", "stat " + d + "/loop-a: Too many levels of symbolic links"},
      {d + "/src", d + "/no/such/folder/out6",
       "open " + d + "/no/such/folder/out6: No such file or directory"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(copyFileBuffered(c.src, c.dst, kCopyBufferSize).message(), c.want) << c.src;
  }
  EXPECT_EQ(testing::ReadFile(existing), "old");
  for (auto out : {"out1", "out2", "out3", "out4", "out5"}) EXPECT_FALSE(fs::exists(dir.path() / out)) << out;
}

TEST(CopyFileBufferedTest, FollowsALinkToAFile) {
  testing::TempDir dir;
  auto src = dir.Write("real", "content");
  fs::create_symlink(src, dir.path() / "link");
  auto dst = dir.path() / "copy";
  ASSERT_TRUE(copyFileBuffered((dir.path() / "link").string(), dst.string(), kCopyBufferSize).ok());
  EXPECT_EQ(testing::ReadFile(dst), "content");
  EXPECT_FALSE(fs::is_symlink(dst));
}

TEST(CopyFolderTest, CopiesTheTreeAndSkipsLinksToFoldersAndLoops) {
  testing::TempDir dir;
  dir.Write("src/a.txt", "A");
  dir.Write("src/sub/b.txt", "B");
  dir.Write("src/sub/deeper/c.txt", "C");
  fs::create_directory(dir.path() / "src/empty");
  fs::create_directory_symlink(dir.path() / "src",
                               dir.path() / "src/sub/up");  // a loop through a folder link
  fs::create_symlink("loop-b", dir.path() / "src/loop-a");
  fs::create_symlink("loop-a", dir.path() / "src/loop-b");
  fs::create_symlink("a.txt", dir.path() / "src/a-link");
  auto old = system_clock::now() - std::chrono::hours(24 * 3);
  setModTime(dir.path() / "src/sub/deeper", old);
  setModTime(dir.path() / "src", old - std::chrono::hours(1));

  std::string src = dir.str() + "/src", dst = dir.str() + "/out/copy";
  testing::LogCapture logs;
  ASSERT_TRUE(copyFolder(src, dst).ok());

  EXPECT_EQ(testing::ReadFile(dst + "/a.txt"), "A");
  EXPECT_EQ(testing::ReadFile(dst + "/a-link"), "A");
  EXPECT_EQ(testing::ReadFile(dst + "/sub/b.txt"), "B");
  EXPECT_EQ(testing::ReadFile(dst + "/sub/deeper/c.txt"), "C");
  EXPECT_TRUE(fs::is_directory(dst + "/empty"));
  EXPECT_FALSE(fs::exists(dst + "/sub/up"));
  EXPECT_FALSE(fs::exists(dst + "/loop-a"));
  EXPECT_EQ(modTime(dst + "/sub/deeper"), old);
  EXPECT_EQ(modTime(dst), old - std::chrono::hours(1));

  EXPECT_TRUE(logs.Contains("can't copy file " + src + "/sub/up to " + dst + "/sub/up, " + src +
                            "/sub/up is not a regular file"));
  EXPECT_TRUE(logs.Contains("can't copy file " + src + "/loop-a to " + dst + "/loop-a, stat " + src +
                            "/loop-a: Too many levels of symbolic links"));
  EXPECT_EQ(logs.Count("can't copy"), 3u) << logs.Text();
}

TEST(CopyFolderTest, UnreadableFilesAndFoldersAreLoggedAndTheRestCopied) {
  testing::TempDir dir;
  testing::OpenToAll(dir.path());
  dir.Write("src/ok.txt", "ok");
  dir.Write("src/secret.txt", "s");
  dir.Write("src/locked/inside.txt", "i");
  dir.Write("src/sub/more.txt", "m");
  fs::permissions(dir.path() / "src/secret.txt", fs::perms::none);
  fs::permissions(dir.path() / "src/locked", fs::perms::none);
  std::string src = dir.str() + "/src", dst = dir.str() + "/dst";
  EXPECT_TRUE(testing::RunUnprivileged([&] {
    testing::LogCapture logs;
    ASSERT_TRUE(copyFolder(src, dst).ok());
    EXPECT_EQ(testing::ReadFile(dst + "/ok.txt"), "ok");
    EXPECT_EQ(testing::ReadFile(dst + "/sub/more.txt"), "m");
    EXPECT_FALSE(fs::exists(dst + "/secret.txt"));
    EXPECT_TRUE(logs.Contains("can't copy file " + src + "/secret.txt to " + dst + "/secret.txt, open " +
                              src + "/secret.txt: Permission denied"));
    EXPECT_TRUE(logs.Contains("can't copy folder " + src + "/locked to " + dst + "/locked, open " + src +
                              "/locked: Permission denied"));
  }));
}

TEST(CopyFolderTest, AReadOnlyFolderIsCopiedWithItsContent) {
  testing::TempDir dir;
  testing::OpenToAll(dir.path());
  dir.Write("src/ro/file", "f");
  fs::permissions(dir.path() / "src/ro", fs::perms::owner_read | fs::perms::owner_exec |
                                             fs::perms::group_read | fs::perms::group_exec |
                                             fs::perms::others_read | fs::perms::others_exec);
  std::string src = dir.str() + "/src", dst = dir.str() + "/dst";
  EXPECT_TRUE(testing::RunUnprivileged([&] {
    ASSERT_TRUE(copyFolder(src, dst).ok());
    EXPECT_EQ(testing::ReadFile(dst + "/ro/file"), "f");
  }));
}

TEST(CopyFolderTest, AChildThatCannotBeMadeIsLoggedAndTheRestCopied) {
  testing::TempDir dir;
  dir.Write("src/blocked/x", "x");
  dir.Write("src/fine/y", "y");
  dir.Write("dst/blocked", "a file where the folder should go");
  dir.Write("dst/fine/y", "already there");
  std::string src = dir.str() + "/src", dst = dir.str() + "/dst";
  testing::LogCapture logs;
  ASSERT_TRUE(copyFolder(src, dst).ok());
  EXPECT_TRUE(logs.Contains("can't copy folder " + src + "/blocked to " + dst + "/blocked, mkdir " + dst +
                            "/blocked: Not a directory"));
  EXPECT_TRUE(logs.Contains("can't copy file " + src + "/fine/y to " + dst + "/fine/y, file " + dst +
                            "/fine/y already exists"));
  EXPECT_EQ(testing::ReadFile(dst + "/fine/y"), "already there");
}

TEST(CopyFolderTest, AMissingSourceFails) {
  testing::TempDir dir;
  Status s = copyFolder(dir.str() + "/missing", dir.str() + "/dst");
  EXPECT_EQ(s.message(), "stat " + dir.str() + "/missing: No such file or directory");
  EXPECT_FALSE(fs::exists(dir.path() / "dst"));
}

}  // namespace
}  // namespace gleaner::fsutil
