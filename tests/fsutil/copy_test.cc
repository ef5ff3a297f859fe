#include "fsutil/copy.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>

#include "base/strings.h"
#include "platform/files.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"
#include "testing/umask.h"
#include "testing/unprivileged.h"

namespace gleaner::fsutil {
namespace {

namespace fs = std::filesystem;
using std::chrono::system_clock;
using testing::ScopedUmask;

system_clock::time_point modTime(const fs::path& p) { return platform::Stat(p.string())->mod_time; }

mode_t modeOf(const fs::path& p) { return platform::Lstat(p.string())->mode; }

// The bytes of every file below `root`, joined.
std::string allFilesBelow(const fs::path& root) {
  std::string all;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) all += testing::ReadFile(e.path());
  }
  return all;
}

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
  fs::create_symlink(src, dir.path() / "file-link");
  std::string d = dir.str();
  struct Case {
    std::string src, dst, want;
  } cases[] = {
      {d + "/src", d + "/existing", "file " + d + "/existing already exists"},
      {d + "/folder", d + "/out1", d + "/folder is not a regular file"},
      {d + "/folder-link", d + "/out2", d + "/folder-link is not a regular file: a link to " + d + "/folder"},
      {d + "/fifo", d + "/out3", d + "/fifo is not a regular file"},
      {d + "/missing", d + "/out4", "open " + d + "/missing: No such file or directory"},
      {d + "/loop-a", d + "/out5", d + "/loop-a is not a regular file: a link to loop-b"},
      {d + "/file-link", d + "/out7", d + "/file-link is not a regular file: a link to " + d + "/src"},
      {"/dev/null", d + "/out8", "/dev/null is not a regular file"},
      {d + "/src", d + "/no/such/folder/out6",
       "open " + d + "/no/such/folder/out6: No such file or directory"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(copyFileBuffered(c.src, c.dst, kCopyBufferSize).message(), c.want) << c.src;
  }
  EXPECT_EQ(testing::ReadFile(existing), "old");
  for (auto out : {"out1", "out2", "out3", "out4", "out5", "out7", "out8"}) {
    EXPECT_FALSE(fs::exists(dir.path() / out)) << out;
  }
}

// The modes of copies under a umask that takes nothing away: owner-only, never wider than the
// source's bits.
TEST(CopyFileBufferedTest, CopiesArePrivateWhateverTheUmask) {
  testing::TempDir dir;
  ScopedUmask open_umask(0);
  struct Case {
    fs::perms source;
    mode_t want;
  } cases[] = {
      {fs::perms::all, 0600},  {fs::perms(0644), 0600}, {fs::perms(0640), 0600},
      {fs::perms(0444), 0400}, {fs::perms(0604), 0600},
  };
  int n = 0;
  for (const auto& c : cases) {
    auto src = dir.Write("src" + std::to_string(n), "data");
    fs::permissions(src, c.source);
    auto dst = dir.path() / ("dst" + std::to_string(n++));
    ASSERT_TRUE(copyFileBuffered(src.string(), dst.string(), kCopyBufferSize).ok());
    EXPECT_EQ(modeOf(dst), c.want) << std::oct << static_cast<unsigned>(c.source);
  }
}

TEST(CopyFolderTest, CopiesTheTreeAndRecordsLinksWithoutFollowingThem) {
  testing::TempDir dir;
  ScopedUmask open_umask(0);
  dir.Write("src/a.txt", "A");
  dir.Write("src/sub/b.txt", "B");
  dir.Write("src/sub/deeper/c.txt", "C");
  dir.Write("outside/secret", "SECRET");
  fs::create_directory(dir.path() / "src/empty");
  fs::permissions(dir.path() / "src/sub", fs::perms(0777));
  fs::create_directory_symlink(dir.path() / "src",
                               dir.path() / "src/sub/up");  // a loop through a folder link
  fs::create_symlink("loop-b", dir.path() / "src/loop-a");
  fs::create_symlink("loop-a", dir.path() / "src/loop-b");
  fs::create_symlink("a.txt", dir.path() / "src/a-link");
  fs::create_symlink(dir.path() / "outside/secret", dir.path() / "src/secret-link");
  fs::create_directory_symlink(dir.path() / "outside", dir.path() / "src/outside-link");
  auto old = system_clock::now() - std::chrono::hours(24 * 3);
  setModTime(dir.path() / "src/sub/deeper", old);
  setModTime(dir.path() / "src", old - std::chrono::hours(1));

  std::string src = dir.str() + "/src", dst = dir.str() + "/out/copy";
  testing::LogCapture logs;
  ASSERT_TRUE(copyFolder(src, dst).ok());

  EXPECT_EQ(testing::ReadFile(dst + "/a.txt"), "A");
  EXPECT_EQ(testing::ReadFile(dst + "/sub/b.txt"), "B");
  EXPECT_EQ(testing::ReadFile(dst + "/sub/deeper/c.txt"), "C");
  EXPECT_TRUE(fs::is_directory(dst + "/empty"));
  for (auto link : {"/sub/up", "/loop-a", "/loop-b", "/a-link", "/secret-link", "/outside-link"}) {
    EXPECT_FALSE(fs::exists(fs::symlink_status(dst + link))) << link;
  }
  EXPECT_EQ(modTime(dst + "/sub/deeper"), old);
  EXPECT_EQ(modTime(dst), old - std::chrono::hours(1));
  // Folders of the copy are private, also where the source's are open to all.
  EXPECT_EQ(modeOf(dst + "/sub"), 0700u);
  EXPECT_EQ(modeOf(dir.str() + "/out"), 0700u);

  EXPECT_TRUE(logs.Contains(src + "/sub/up is a link to " + src + ", not copied")) << logs.Text();
  EXPECT_TRUE(logs.Contains(src + "/loop-a is a link to loop-b, not copied"));
  EXPECT_TRUE(logs.Contains(src + "/a-link is a link to a.txt, not copied"));
  EXPECT_TRUE(logs.Contains(src + "/secret-link is a link to " + dir.str() + "/outside/secret, not copied"));
  EXPECT_EQ(logs.Count(", not copied"), 6u) << logs.Text();
  EXPECT_EQ(logs.Count("can't copy"), 0u) << logs.Text();
  EXPECT_FALSE(strings::Contains(allFilesBelow(dir.path() / "out"), "SECRET"));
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
  EXPECT_EQ(s.message(), "open " + dir.str() + "/missing: No such file or directory");
  EXPECT_FALSE(fs::exists(dir.path() / "dst"));
}

}  // namespace
}  // namespace gleaner::fsutil
