/*
 * Tests AtomicFile and WriteFileAtomically, which write into a temporary file beside the target
 * and put it in the target's place only at Commit. Results are checked by the target's content and
 * mode, and by listing the folder so that a leftover temporary shows. Create takes either a mode
 * or AtomicFileOptions with mode, sync, exclusive and an injected FileSystem. One test injects a
 * FileSystem whose Rename fails for one path, to exercise CommitAs after a refused Commit.
 */
#include "platform/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "platform/file_copy.h"
#include "platform/file_system.h"
#include "platform/files.h"
#include "testing/temp_dir.h"

namespace gleaner::platform {
namespace {

namespace fs = std::filesystem;

// The names in `folder`, for checking that no temporary file is left.
std::vector<std::string> names(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
  // Sorted because directory order is unspecified, so the comparisons with fixed vectors hold.
  std::sort(out.begin(), out.end());
  return out;
}

uint32_t modeOf(const fs::path& path) {
  auto st = Stat(path.string());
  // 0 for a path that cannot be stat'ed, which matches no mode compared here.
  return st.ok() ? st->mode : 0;
}

TEST(AtomicFileTest, ReplacesTheTargetWithPrivateModeAndLeavesNoTemporary) {
  testing::TempDir dir;
  fs::path target = dir.path() / "report.pdf";
  // The old content is longer than "new", so leftover bytes would show if the file were not wholly
  // replaced.
  dir.Write("report.pdf", "old content that is longer");
  ASSERT_TRUE(WriteFileAtomically(target.string(), "new", 0600).ok());
  EXPECT_EQ(testing::ReadFile(target), "new");
  EXPECT_EQ(modeOf(target), 0600u);
  EXPECT_EQ(names(dir.path()), std::vector<std::string>{"report.pdf"});
}

TEST(AtomicFileTest, TargetIsUntouchedUntilCommit) {
  testing::TempDir dir;
  fs::path target = dir.path() / "a.csv";
  dir.Write("a.csv", "old");
  auto file = AtomicFile::Create(target.string(), 0600);
  ASSERT_TRUE(file.ok()) << file.status().message();
  ASSERT_TRUE(file->Write("first part,").ok());
  EXPECT_EQ(testing::ReadFile(target), "old");
  // Between writes the target still holds "old", and the temporary sits in the target's own
  // folder.
  EXPECT_EQ(fs::path(file->temp_path()).parent_path(), dir.path());
  ASSERT_TRUE(file->Write("second part").ok());
  ASSERT_TRUE(file->Commit().ok());
  EXPECT_EQ(testing::ReadFile(target), "first part,second part");
  EXPECT_EQ(names(dir.path()), std::vector<std::string>{"a.csv"});
}

TEST(AtomicFileTest, DroppedWithoutCommitRemovesTheTemporary) {
  testing::TempDir dir;
  {
    auto file = AtomicFile::Create((dir.path() / "x.png").string(), 0600);
    ASSERT_TRUE(file.ok());
    ASSERT_TRUE(file->Write("partial").ok());
  }
  // Leaving the scope without Commit deletes the temporary, so nothing of "partial" remains.
  EXPECT_TRUE(names(dir.path()).empty());
}

TEST(AtomicFileTest, FailuresLeaveNothingBehind) {
  testing::TempDir dir;
  Status missing = WriteFileAtomically((dir.path() / "no" / "such" / "f.pdf").string(), "x", 0600);
  EXPECT_TRUE(missing.Is(Status::Kind::kNotFound)) << missing.message();
  // The temporary is made in the target's folder, so a missing folder fails at that step with
  // kNotFound, and the message names both the target and that folder.
  EXPECT_EQ(missing.message(), (dir.path() / "no/such/f.pdf").string() + ": create temporary file in " +
                                   (dir.path() / "no/such").string() + ": No such file or directory");

  // A folder or a device-like file in the target's place is left alone: nothing is written.
  fs::create_directory(dir.path() / "taken");
  ASSERT_EQ(::mkfifo((dir.path() / "pipe").c_str(), 0600), 0);
  for (const char* name : {"taken", "pipe"}) {
    const std::string target = (dir.path() / name).string();
    Status refused = WriteFileAtomically(target, "x", 0600);
    EXPECT_EQ(refused.message(), "replace " + target + ": not a regular file or a link");
  }
  // Each refusal happens before any temporary exists, and the folder and the FIFO are left in
  // place.
  EXPECT_EQ(names(dir.path()), (std::vector<std::string>{"pipe", "taken"}));
}

TEST(AtomicFileTest, LinkAtTheTargetIsReplacedNotFollowed) {
  testing::TempDir dir;
  dir.Write("elsewhere.txt", "keep");
  fs::create_symlink(dir.path() / "elsewhere.txt", dir.path() / "out.txt");
  ASSERT_TRUE(WriteFileAtomically((dir.path() / "out.txt").string(), "mine", 0600).ok());
  EXPECT_FALSE(fs::is_symlink(dir.path() / "out.txt"));
  EXPECT_EQ(testing::ReadFile(dir.path() / "out.txt"), "mine");
  // The rename puts a regular file where the link was, and the file the link named keeps its
  // content.
  EXPECT_EQ(testing::ReadFile(dir.path() / "elsewhere.txt"), "keep");
}

TEST(AtomicFileTest, VeryLongTargetNameStillGetsATemporary) {
  testing::TempDir dir;
  std::string name(250, 'n');
  // A name close to the 255-byte limit of common file systems leaves little room for a longer
  // temporary name; the write must still succeed and leave only this name.
  ASSERT_TRUE(WriteFileAtomically((dir.path() / name).string(), "x", 0600).ok());
  EXPECT_EQ(names(dir.path()), std::vector<std::string>{name});
}

TEST(AtomicFileTest, TheModeIsGivenAtTheCommitAndTheTemporaryIsPrivateUntilThen) {
  testing::TempDir dir;
  const std::string target = dir.str() + "/gleaner";
  auto file = AtomicFile::Create(target, AtomicFileOptions{.mode = 0755, .sync = true});
  ASSERT_TRUE(file.ok());
  EXPECT_EQ(modeOf(file->temp_path()), 0600u);
  ASSERT_TRUE(file->Write("#!/bin/sh\n").ok());
  ASSERT_TRUE(file->Commit().ok());
  EXPECT_EQ(modeOf(target), 0755u);
  // The temporary is 0600 until Commit gives the target 0755; after Commit, temp_path is empty.
  EXPECT_TRUE(file->temp_path().empty());
}

// Exclusive: nothing already at the name is ever replaced, also when it appears after Create.
TEST(AtomicFileTest, AnExclusiveFileNeverReplacesAnother) {
  testing::TempDir dir;
  const std::string target = dir.str() + "/chunk000";
  dir.Write("chunk000", "someone else's");
  // Exclusive Create fails at once when the target exists, and the error names the target.
  EXPECT_EQ(AtomicFile::Create(target, AtomicFileOptions{.exclusive = true}).status().message(),
            "create " + target + ": File exists");
  fs::remove(target);
  fs::create_symlink("nowhere", target);  // a dangling link holds the name too
  EXPECT_FALSE(AtomicFile::Create(target, AtomicFileOptions{.exclusive = true}).ok());
  fs::remove(target);

  auto file = AtomicFile::Create(target, AtomicFileOptions{.exclusive = true});
  ASSERT_TRUE(file.ok());
  ASSERT_TRUE(file->Write("mine").ok());
  dir.Write("chunk000", "appeared meanwhile");
  Status committed = file->Commit();
  // A file that appears after Create is not overwritten: the rename fails with "File exists" and
  // the other file stays.
  EXPECT_EQ(committed.message(), "rename " + file->temp_path() + " " + target + ": File exists");
  EXPECT_EQ(testing::ReadFile(target), "appeared meanwhile");
  // The whole file is still there to be put elsewhere.
  ASSERT_TRUE(file->CommitAs(dir.str() + "/chunk000.mine").ok());
  EXPECT_EQ(testing::ReadFile(dir.path() / "chunk000.mine"), "mine");
  // CommitAs moved the temporary, so only the two real files remain.
  EXPECT_EQ(names(dir.path()), (std::vector<std::string>{"chunk000", "chunk000.mine"}));
}

// The file operations refuse the rename onto the program (a busy text file, say): the new version
// goes beside it under another name, as the self-updater needs.
TEST(AtomicFileTest, ARefusedRenameLeavesTheFileForAnotherName) {
  // Forwards every call to the machine's file system, except that Rename onto the refused path
  // fails with a busy-text-file message.
  class RefusingFiles : public FileSystem {
   public:
    Result<std::string> ExecutablePath() override { return real_->ExecutablePath(); }
    Result<bool> IsRunningProgram(const std::string& path) override { return real_->IsRunningProgram(path); }
    std::string TempFolder() override { return real_->TempFolder(); }
    Result<File> CreateTemp(const std::string& folder, std::string_view prefix, uint32_t mode) override {
      return real_->CreateTemp(folder, prefix, mode);
    }
    Status Rename(const std::string& from, const std::string& to) override {
      if (to == refused) return Status::Errorf("rename {} {}: Text file busy", from, to);
      return real_->Rename(from, to);
    }
    Status Remove(const std::string& path) override { return real_->Remove(path); }
    std::string refused;

   private:
    std::unique_ptr<FileSystem> real_ = NewPosixFileSystem();
  } files;
  testing::TempDir dir;
  const std::string program = dir.Write("gleaner", "old program").string();
  files.refused = program;
  // Three copy blocks, so the copy crosses block boundaries.
  const std::string source = dir.Write("download", std::string(3 * kCopyBlockSize, 'n')).string();
  auto staged = AtomicFile::Create(program, AtomicFileOptions{.mode = 0755, .sync = true, .files = &files});
  ASSERT_TRUE(staged.ok());
  // CopyFile writes through the staged temporary's own file handle.
  Result<Copied> copied = CopyFile(source, staged->file(), CopySpec{.sha256 = true});
  ASSERT_TRUE(copied.ok());
  EXPECT_EQ(copied->bytes, 3 * kCopyBlockSize);
  Status replaced = staged->Commit();
  EXPECT_EQ(replaced.message(), "rename " + staged->temp_path() + " " + program + ": Text file busy");
  EXPECT_EQ(staged->CommitAs(dir.str() + "/other/gleaner_v2").message(),
            dir.str() + "/other/gleaner_v2 is not in the folder of " + program);
  ASSERT_TRUE(staged->CommitAs(dir.str() + "/gleaner_v2.8.0").ok());
  EXPECT_EQ(testing::ReadFile(program), "old program");
  EXPECT_EQ(fs::file_size(dir.path() / "gleaner_v2.8.0"), 3 * kCopyBlockSize);
  // The old program is untouched, and the new file has the full size and the 0755 mode given at
  // Create.
  EXPECT_EQ(modeOf(dir.path() / "gleaner_v2.8.0"), 0755u);
  EXPECT_EQ(names(dir.path()), (std::vector<std::string>{"download", "gleaner", "gleaner_v2.8.0"}));

  // Dropped after a refused rename, nothing is left.
  {
    auto dropped = AtomicFile::Create(program, AtomicFileOptions{.files = &files});
    ASSERT_TRUE(dropped.ok());
    EXPECT_FALSE(dropped->Commit().ok());
  }
  // Commit is refused here too, and dropping the file removes its temporary, so the listing is
  // unchanged.
  EXPECT_EQ(names(dir.path()), (std::vector<std::string>{"download", "gleaner", "gleaner_v2.8.0"}));
}

}  // namespace
}  // namespace gleaner::platform
