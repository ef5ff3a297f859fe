/*
 * Tests the copying of files and folder trees out of an opened folder. CopyFileAt copies one named
 * entry of a platform::Dir to a destination path under a FileCopy's options and reports a
 * FileCopied. CopyTree walks a Dir and charges each file and folder to a CopyAccount, which
 * applies CopyLimits and gathers LeftOut notes that TakeNotes hands back. The helpers copyAt and
 * copyTree open the source folder first and return its open error unchanged, and copyTree makes a
 * fresh account for each call. CopyLimitsFrom turns the settings strings into limits, warning and
 * keeping the default for each one it cannot read.
 */
#include "fsutil/copy.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>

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
  // Used to check that no content from outside the source reached the copy through a link.
  std::string all;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    // is_regular_file follows links, so a link left in the copy to a file outside would still have
    // its bytes read here.
    if (e.is_regular_file()) all += testing::ReadFile(e.path());
  }
  return all;
}

// The regular files below `root`, relative to it, in byte order.
std::vector<std::string> filesBelow(const fs::path& root) {
  std::vector<std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) files.push_back(fs::relative(e.path(), root).string());
  }
  // Sorting makes the list independent of the order in which the directory iterator visits
  // entries.
  std::sort(files.begin(), files.end());
  return files;
}

void setModTime(const fs::path& p, system_clock::time_point t) {
  // Sets the access and the modification time both to t.
  ASSERT_TRUE(platform::SetFileTimes(p.string(), t, t).ok());
}

// CopyFileAt of the file `name` of the folder `folder`.
Result<FileCopied> copyAt(const std::string& folder, const std::string& name, const std::string& dst,
                          const FileCopy& how = {}) {
  auto dir = platform::Dir::Open(folder);
  if (!dir.ok()) return dir.status();
  return CopyFileAt(*dir, name, dst, how);
}

// CopyTree of `src` within an account of `limits`, whose notes end up in `*notes`.
Status copyTree(const std::string& src, const std::string& dst, const CopyLimits& limits = {},
                std::vector<LeftOut>* notes = nullptr) {
  auto dir = platform::Dir::Open(src);
  if (!dir.ok()) return dir.status();
  // A fresh account per call, so limits and notes never carry over from one copy to the next.
  CopyAccount account(limits);
  Status copied = CopyTree(*dir, dst, account);
  // The notes are taken even when the copy failed, so a caller sees what was left out before the
  // failure.
  if (notes != nullptr) *notes = account.TakeNotes();
  return copied;
}

TEST(CopyFileAtTest, CopiesContentAndKeepsTheModificationTimeAsBothTimes) {
  testing::TempDir dir;
  // The odd 7 minutes keep the time off a round hour, so a copy that rounded it would show.
  auto old = system_clock::now() - std::chrono::hours(50) - std::chrono::minutes(7);
  // The sizes cover an empty file, files within one block, and one byte past kCopyBlockSize, which
  // needs a second block.
  for (size_t bytes : {size_t{0}, size_t{999}, size_t{70000}, platform::kCopyBlockSize + 1}) {
    std::string content;
    for (size_t i = 0; i < bytes; ++i) content += static_cast<char>('a' + i % 26);
    const std::string name = "src" + std::to_string(bytes);
    auto src = dir.Write(name, content);
    setModTime(src, old);
    auto dst = dir.path() / ("dst" + std::to_string(bytes));
    auto copied = copyAt(dir.str(), name, dst.string());
    ASSERT_TRUE(copied.ok()) << bytes;
    EXPECT_EQ(copied->bytes, bytes);
    EXPECT_FALSE(copied->cut || copied->left_out);
    struct stat st;
    ASSERT_EQ(::stat(dst.c_str(), &st), 0);
    // Compared before ReadFile below reads the copy, which could move its access time.
    EXPECT_EQ(st.st_atim.tv_sec, st.st_mtim.tv_sec);  // before a read moves the access time
    EXPECT_TRUE(testing::ReadFile(dst) == content) << bytes;
    EXPECT_EQ(modTime(dst), old);
  }
  // Without keep_time the copy keeps the time of its writing.
  ASSERT_TRUE(copyAt(dir.str(), "src0", dir.str() + "/now", FileCopy{.keep_time = false}).ok());
  // 49 hours stays clear of old, so only a time set at writing passes.
  EXPECT_GT(modTime(dir.path() / "now"), old + std::chrono::hours(49));
}

TEST(CopyFileAtTest, Failures) {
  testing::TempDir dir;
  dir.Write("src", "new");
  auto existing = dir.Write("existing", "old");
  fs::create_directory(dir.path() / "folder");
  ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0644), 0);
  fs::create_directory_symlink(dir.path() / "folder", dir.path() / "folder-link");
  // The two links point at each other, so following them could never reach a file; the message
  // instead shows the link's stored target.
  fs::create_symlink("loop-b", dir.path() / "loop-a");
  fs::create_symlink("loop-a", dir.path() / "loop-b");
  fs::create_symlink(dir.path() / "src", dir.path() / "file-link");
  std::string d = dir.str();
  struct Case {
    std::string src, dst, want;
  } cases[] = {
      {"src", d + "/existing", "file " + d + "/existing already exists"},
      {"folder", d + "/out1", d + "/folder is not a regular file"},
      {"folder-link", d + "/out2", d + "/folder-link is not a regular file: a link to " + d + "/folder"},
      {"fifo", d + "/out3", d + "/fifo is not a regular file"},
      {"missing", d + "/out4", "open " + d + "/missing: No such file or directory"},
      {"loop-a", d + "/out5", d + "/loop-a is not a regular file: a link to loop-b"},
      {"file-link", d + "/out7", d + "/file-link is not a regular file: a link to " + d + "/src"},
      {"src", d + "/no/such/folder/out6", "open " + d + "/no/such/folder/out6: No such file or directory"},
  };
  // Links are not followed: each link case reports what it points to, as stored, rather than
  // copying the target.
  for (const auto& c : cases) EXPECT_EQ(copyAt(d, c.src, c.dst).status().message(), c.want) << c.src;
  EXPECT_EQ(copyAt("/dev", "null", d + "/out8").status().message(), "/dev/null is not a regular file");
  // An existing destination is refused without being written.
  EXPECT_EQ(testing::ReadFile(existing), "old");
  // No failed copy leaves a destination behind; out6 is left out because its folder does not
  // exist.
  for (auto out : {"out1", "out2", "out3", "out4", "out5", "out7", "out8"}) {
    EXPECT_FALSE(fs::exists(dir.path() / out)) << out;
  }
}

// The modes of copies under a umask that takes nothing away: owner-only, never wider than the
// source's bits.
TEST(CopyFileAtTest, CopiesArePrivateWhateverTheUmask) {
  testing::TempDir dir;
  // With a umask of 0 nothing is narrowed by the process, so every narrowing seen comes from the
  // copy.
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
    const std::string name = "src" + std::to_string(n);
    fs::permissions(dir.Write(name, "data"), c.source);
    auto dst = dir.path() / ("dst" + std::to_string(n++));
    ASSERT_TRUE(copyAt(dir.str(), name, dst.string()).ok());
    // On failure the source mode is printed in octal.
    EXPECT_EQ(modeOf(dst), c.want) << std::oct << static_cast<unsigned>(c.source);
  }
}

// A file larger than the copy may hold is left out whole, or (a log) cut to its newest lines: the
// copy starts at the first line start within its last max_bytes bytes, and never holds more.
TEST(CopyFileAtTest, ALargerFileIsLeftOutOrCutToItsNewestLines) {
  testing::TempDir dir;
  struct Case {
    std::string content;
    uint64_t max_bytes;
    bool keep_newest;
    std::string want;  // the copy's content
    bool left_out, cut;
  } cases[] = {
      {"one\ntwo\nthree\n", 100, false, "one\ntwo\nthree\n", false, false},
      {"one\ntwo\nthree\n", 14, false, "one\ntwo\nthree\n", false, false},
      {"one\ntwo\nthree\n", 13, false, "", true, false},
      {"one\ntwo\nthree\n", 13, true, "two\nthree\n", false, true},
      {"one\ntwo\nthree\n", 10, true, "two\nthree\n", false, true},  // a line starts right at the cut
      {"one\ntwo\nthree\n", 9, true, "three\n", false, true},
      {"one\ntwo\nthree\n", 6, true, "three\n", false, true},
      {"one\ntwo\nthree\n", 5, true, "", true, false},  // no line starts within the last 5 bytes
      {"one\ntwo\nthree", 7, true, "three", false, true},
      {"no line feed at all", 10, true, "", true, false},
      {"a\n", 0, true, "", true, false},
      {"", 0, false, "", false, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string name = "log" + std::to_string(n);
    dir.Write(name, c.content);
    const std::string dst = dir.str() + "/copy" + std::to_string(n++);
    auto copied =
        copyAt(dir.str(), name, dst, FileCopy{.max_bytes = c.max_bytes, .keep_newest = c.keep_newest});
    ASSERT_TRUE(copied.ok()) << copied.status().message();
    // size is always the source's size, even when the copy was cut or left out; bytes is what the
    // copy holds.
    EXPECT_EQ(copied->size, c.content.size());
    EXPECT_EQ(copied->left_out, c.left_out) << c.content << " in " << c.max_bytes;
    EXPECT_EQ(copied->cut, c.cut) << c.content << " in " << c.max_bytes;
    // A left-out file leaves no empty copy behind.
    EXPECT_EQ(fs::exists(dst), !c.left_out) << c.content << " in " << c.max_bytes;
    EXPECT_EQ(testing::ReadFile(dst), c.want) << c.content << " in " << c.max_bytes;
    EXPECT_EQ(copied->bytes, c.want.size());
  }
}

TEST(CopyTreeTest, CopiesTheTreeAndRecordsLinksWithoutFollowingThem) {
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
  // These two links lead outside the source; the check on SECRET below shows their targets were
  // not copied.
  fs::create_symlink(dir.path() / "outside/secret", dir.path() / "src/secret-link");
  fs::create_directory_symlink(dir.path() / "outside", dir.path() / "src/outside-link");
  auto old = system_clock::now() - std::chrono::hours(24 * 3);
  setModTime(dir.path() / "src/sub/deeper", old);
  // The folder times are set after all entries exist, and the copy must match them; making an
  // entry moves a folder's modification time, so the copy has to set each folder's time after
  // filling it.
  setModTime(dir.path() / "src", old - std::chrono::hours(1));

  std::string src = dir.str() + "/src", dst = dir.str() + "/out/copy";
  testing::LogCapture logs;
  ASSERT_TRUE(copyTree(src, dst).ok());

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
  // The parent folder that CopyTree makes for the destination is private too.
  EXPECT_EQ(modeOf(dir.str() + "/out"), 0700u);

  EXPECT_TRUE(logs.Contains(src + "/sub/up is a link to " + src + ", not copied")) << logs.Text();
  EXPECT_TRUE(logs.Contains(src + "/loop-a is a link to loop-b, not copied"));
  EXPECT_TRUE(logs.Contains(src + "/a-link is a link to a.txt, not copied"));
  EXPECT_TRUE(logs.Contains(src + "/secret-link is a link to " + dir.str() + "/outside/secret, not copied"));
  // One note for each of the six links, and no copy error among them.
  EXPECT_EQ(logs.Count(", not copied"), 6u) << logs.Text();
  EXPECT_EQ(logs.Count("can't copy"), 0u) << logs.Text();
  EXPECT_FALSE(strings::Contains(allFilesBelow(dir.path() / "out"), "SECRET"));
}

TEST(CopyTreeTest, UnreadableFilesAndFoldersAreLoggedAndTheRestCopied) {
  testing::TempDir dir;
  // Opened to all so the unprivileged run can reach the test folder at all.
  testing::OpenToAll(dir.path());
  dir.Write("src/ok.txt", "ok");
  dir.Write("src/secret.txt", "s");
  dir.Write("src/locked/inside.txt", "i");
  dir.Write("src/sub/more.txt", "m");
  fs::permissions(dir.path() / "src/secret.txt", fs::perms::none);
  fs::permissions(dir.path() / "src/locked", fs::perms::none);
  std::string src = dir.str() + "/src", dst = dir.str() + "/dst";
  // Run without privileges because root would read the files despite their mode bits.
  EXPECT_TRUE(testing::RunUnprivileged([&] {
    testing::LogCapture logs;
    // Unreadable entries do not fail the copy as a whole; each is logged with its open error and
    // skipped.
    ASSERT_TRUE(copyTree(src, dst).ok());
    EXPECT_EQ(testing::ReadFile(dst + "/ok.txt"), "ok");
    EXPECT_EQ(testing::ReadFile(dst + "/sub/more.txt"), "m");
    EXPECT_FALSE(fs::exists(dst + "/secret.txt"));
    EXPECT_TRUE(logs.Contains("can't copy file " + src + "/secret.txt to " + dst + "/secret.txt, open " +
                              src + "/secret.txt: Permission denied"));
    EXPECT_TRUE(logs.Contains("can't copy folder " + src + "/locked to " + dst + "/locked, open " + src +
                              "/locked: Permission denied"));
  }));
}

TEST(CopyTreeTest, AReadOnlyFolderIsCopiedWithItsContent) {
  testing::TempDir dir;
  testing::OpenToAll(dir.path());
  dir.Write("src/ro/file", "f");
  // 0555: anyone may read and enter the folder, but no one may write into it.
  fs::permissions(dir.path() / "src/ro", fs::perms::owner_read | fs::perms::owner_exec |
                                             fs::perms::group_read | fs::perms::group_exec |
                                             fs::perms::others_read | fs::perms::others_exec);
  std::string src = dir.str() + "/src", dst = dir.str() + "/dst";
  EXPECT_TRUE(testing::RunUnprivileged([&] {
    ASSERT_TRUE(copyTree(src, dst).ok());
    EXPECT_EQ(testing::ReadFile(dst + "/ro/file"), "f");
  }));
}

TEST(CopyTreeTest, AChildThatCannotBeMadeIsLoggedAndTheRestCopied) {
  testing::TempDir dir;
  dir.Write("src/blocked/x", "x");
  dir.Write("src/fine/y", "y");
  // The destination already exists and partly collides: a file stands where a folder should be
  // made, and a file to be copied is already there.
  dir.Write("dst/blocked", "a file where the folder should go");
  dir.Write("dst/fine/y", "already there");
  std::string src = dir.str() + "/src", dst = dir.str() + "/dst";
  testing::LogCapture logs;
  ASSERT_TRUE(copyTree(src, dst).ok());
  EXPECT_TRUE(logs.Contains("can't copy folder " + src + "/blocked to " + dst + "/blocked, mkdir " + dst +
                            "/blocked: Not a directory"));
  EXPECT_TRUE(logs.Contains("can't copy file " + src + "/fine/y to " + dst + "/fine/y, file " + dst +
                            "/fine/y already exists"));
  // An existing file is kept, not overwritten.
  EXPECT_EQ(testing::ReadFile(dst + "/fine/y"), "already there");
}

TEST(CopyTreeTest, AnUnwritableDestinationFails) {
  testing::TempDir dir;
  dir.Write("src/x", "x");
  dir.Write("file", "a file where the copy should go");
  Status s = copyTree(dir.str() + "/src", dir.str() + "/file");
  // Unlike a failing child, a failure to make the destination root fails the whole copy.
  EXPECT_EQ(s.message(), "mkdir " + dir.str() + "/file: Not a directory");
}

// A sparse file claims its whole size: 5 GB that take no room on disk would fill it once copied.
void makeSparse(const fs::path& path, uint64_t bytes) {
  std::ofstream(path).close();
  // Growing the file with resize_file leaves a hole, so it takes no room on disk.
  fs::resize_file(path, bytes);
}

// The account's per-file cap and total budget, in the files' byte order: what does not fit is
// not made at all and is noted with its size and why; the copy never writes more than the budget.
TEST(CopyTreeTest, TheCopiesStayWithinThePerFileCapAndTheTotalBudget) {
  testing::TempDir dir;
  fs::create_directories(dir.path() / "src/sub");
  makeSparse(dir.path() / "src/sparse.bin", 5'000'000'000);
  dir.Write("src/a.txt", std::string(400, 'a'));
  dir.Write("src/sub/b.txt", std::string(300, 'b'));
  dir.Write("src/sub/c.txt", std::string(200, 'c'));
  dir.Write("src/z.txt", std::string(100, 'z'));
  const std::string src = dir.str() + "/src";
  const std::string cap = "larger than the per-file cap of ";
  struct Case {
    const char* name;
    CopyLimits limits;
    std::vector<std::string> copied;                            // below the copy, in byte order
    // Files are taken in byte order: a.txt, sparse.bin, sub/b.txt, sub/c.txt, z.txt. With a budget
    // of 800, a takes 400, sparse.bin still exceeds the default cap, b takes 300 and leaves 100,
    // c's 200 does not fit, and z's 100 does, using the budget up.
    std::vector<std::pair<std::string, std::string>> left_out;  // relative path, start of the reason
  } cases[] = {
      {"the defaults leave out the sparse file",
       {},
       {"a.txt", "sub/b.txt", "sub/c.txt", "z.txt"},
       {{"sparse.bin", cap + "512 MiB (GLEANER_COPY_MAX_FILE)"}}},
      {"a cap of 250 bytes",
       {.max_file = 250},
       {"sub/c.txt", "z.txt"},
       {{"a.txt", cap + "250 bytes"}, {"sparse.bin", cap}, {"sub/b.txt", cap}}},
      {"a budget of 800 bytes, taken in order",
       {.max_total = 800},
       {"a.txt", "sub/b.txt", "z.txt"},
       {{"sparse.bin", cap},
        {"sub/c.txt",
         "does not fit in the 100 bytes left of the copy budget of 800 bytes "
         "(GLEANER_COPY_MAX_TOTAL)"}}},
  };
  for (const auto& c : cases) {
    testing::TempDir out;
    std::vector<LeftOut> notes;
    ASSERT_TRUE(copyTree(src, out.str() + "/copy", c.limits, &notes).ok()) << c.name;
    std::vector<std::string> copied = filesBelow(out.path() / "copy");
    EXPECT_EQ(copied, c.copied) << c.name;
    ASSERT_EQ(notes.size(), c.left_out.size()) << c.name;
    for (size_t i = 0; i < notes.size(); ++i) {
      EXPECT_EQ(notes[i].path, src + "/" + c.left_out[i].first) << c.name;
      // bytes is the source's size and copied_bytes is 0, since a left-out file is not made at
      // all.
      EXPECT_EQ(notes[i].bytes, fs::file_size(src + "/" + c.left_out[i].first)) << c.name;
      EXPECT_EQ(notes[i].copied_bytes, 0u) << c.name;
      EXPECT_TRUE(strings::StartsWith(notes[i].reason, c.left_out[i].second))
          << c.name << ": " << notes[i].reason;
    }
    EXPECT_FALSE(fs::exists(out.path() / "copy/sparse.bin")) << c.name;
  }
}

// Folders at the depth bound are made empty and noted; nothing below them is copied.
TEST(CopyTreeTest, FoldersDeeperThanTheBoundAreNotCopied) {
  testing::TempDir dir;
  dir.Write("src/top.txt", "t");
  dir.Write("src/1/one.txt", "1");
  dir.Write("src/1/2/two.txt", "2");
  dir.Write("src/1/2/3/three.txt", "3");
  const std::string src = dir.str() + "/src";
  struct Case {
    int depth;
    std::vector<std::string> copied;
    std::string cut;  // the folder noted, or "" for none
  } cases[] = {
      {1, {"top.txt"}, "1"},
      {2, {"1/one.txt", "top.txt"}, "1/2"},
      {3, {"1/2/two.txt", "1/one.txt", "top.txt"}, "1/2/3"},
      {4, {"1/2/3/three.txt", "1/2/two.txt", "1/one.txt", "top.txt"}, ""},
  };
  for (const auto& c : cases) {
    testing::TempDir out;
    std::vector<LeftOut> notes;
    ASSERT_TRUE(copyTree(src, out.str() + "/copy", CopyLimits{.max_depth = c.depth}, &notes).ok());
    std::vector<std::string> copied = filesBelow(out.path() / "copy");
    EXPECT_EQ(copied, c.copied) << c.depth;
    if (c.cut.empty()) {
      EXPECT_TRUE(notes.empty()) << c.depth;
      continue;
    }
    ASSERT_EQ(notes.size(), 1u) << c.depth;
    EXPECT_EQ(notes[0], (LeftOut{src + "/" + c.cut, 0, 0,
                                 "a folder deeper than " + std::to_string(c.depth) +
                                     " levels (GLEANER_WALK_MAX_DEPTH)"}));
    EXPECT_TRUE(fs::is_empty(out.path() / "copy" / c.cut)) << c.depth;
  }
}

TEST(CopyTreeTest, AStopEndsTheCopy) {
  testing::TempDir dir;
  dir.Write("src/a.txt", "a");
  auto src = platform::Dir::Open(dir.str() + "/src");
  std::stop_source stop;
  // The stop is requested before the copy starts, so nothing is copied and the copy ends as
  // interrupted.
  stop.request_stop();
  CopyAccount account({}, stop.get_token());
  Status s = CopyTree(*src, dir.str() + "/dst", account);
  EXPECT_TRUE(s.Is(Status::Kind::kInterrupted)) << s.message();
  EXPECT_FALSE(fs::exists(dir.path() / "dst/a.txt"));
}

TEST(CopyAccountTest, NotesBeyondTheLimitAreCounted) {
  CopyAccount account({});
  testing::LogCapture logs;
  for (size_t i = 0; i < CopyAccount::kMaxNotes + 3; ++i)
    account.Note(LeftOut{"f" + std::to_string(i), 10, 0, "why"});
  std::vector<LeftOut> notes = account.TakeNotes();
  ASSERT_EQ(notes.size(), CopyAccount::kMaxNotes + 1);
  EXPECT_EQ(notes.back(), (LeftOut{"", 30, 0, "3 more entries left out"}));
  // TakeNotes empties the account.
  EXPECT_TRUE(account.TakeNotes().empty());
  // The first ones are warnings; the manifest lists them all.
  EXPECT_EQ(logs.Count("WARN"), 20u);
  EXPECT_EQ(logs.Count("not copied: why"), CopyAccount::kMaxNotes + 3);
}

TEST(CopyLimitsTest, SettingsThatDoNotReadKeepTheirDefaults) {
  struct Case {
    std::string total, file, depth;
    CopyLimits want;
    size_t warnings;
  } cases[] = {
      {"2GiB", "512MiB", "256", {}, 0},
      {"10 mb", "1k", "3", {10 << 20, 1024, 3}, 0},
      {"0", "-1", "0", {}, 3},
      {"lots", "1.5g", "4097", {}, 3},
      {"7e", "1", "4096", {uint64_t{7} << 60, 1, 4096}, 0},
      {"", "", "12x", {}, 3},
  };
  for (const auto& c : cases) {
    settings::Settings s;
    s.copy_max_total = c.total;
    s.copy_max_file = c.file;
    s.walk_max_depth = c.depth;
    testing::LogCapture logs;
    CopyLimits got = CopyLimitsFrom(s);
    EXPECT_EQ(got.max_total, c.want.max_total) << c.total;
    EXPECT_EQ(got.max_file, c.want.max_file) << c.file;
    EXPECT_EQ(got.max_depth, c.want.max_depth) << c.depth;
    // One warning for each setting that could not be read.
    EXPECT_EQ(logs.Count("the default"), c.warnings) << logs.Text();
  }
  EXPECT_EQ(CopyLimitsFrom(settings::Defaults()).max_total, kDefaultCopyMaxTotal);
}

}  // namespace
}  // namespace gleaner::fsutil
