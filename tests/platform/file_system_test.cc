/*
 * Tests the POSIX FileSystem from NewPosixFileSystem on the running machine. It checks the
 * executable path against /proc/self/exe and the text and kinds of rename and remove errors. It
 * also checks that only the running program's own file is recognised as it, and how TempFolder is
 * chosen from TMPDIR.
 */
#include "platform/file_system.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "testing/temp_dir.h"

namespace gleaner::platform {
namespace {

namespace fs = std::filesystem;

TEST(FileSystemTest, TheMachinesOwnOperations) {
  auto files = NewPosixFileSystem();
  auto exe = files->ExecutablePath();
  ASSERT_TRUE(exe.ok()) << exe.status().message();
  EXPECT_EQ(*exe, fs::read_symlink("/proc/self/exe").string());
  // Only the leading slash is checked, since the folder depends on the environment.
  EXPECT_EQ(files->TempFolder().front(), '/');

  testing::TempDir dir;
  auto temp = files->CreateTemp(dir.str(), "t-", 0644);
  ASSERT_TRUE(temp.ok()) << temp.status().message();
  ASSERT_TRUE(temp->Close().ok());
  const fs::path target = dir.Write("target", "old");
  // A rename replaces the file at the target in one step; a link there is replaced, not followed.
  ASSERT_TRUE(files->Rename(temp->path(), target.string()).ok());
  // The temp file was closed empty, so an empty target shows the rename replaced the old content.
  EXPECT_EQ(testing::ReadFile(target), "");
  EXPECT_FALSE(fs::exists(temp->path()));
  const fs::path victim = dir.Write("victim", "keep");
  fs::create_symlink(victim, dir.path() / "link");
  // The link itself becomes a regular file, while victim, which it pointed to, keeps its content.
  ASSERT_TRUE(files->Rename(target.string(), (dir.path() / "link").string()).ok());
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir.path() / "link")));
  EXPECT_EQ(testing::ReadFile(victim), "keep");

  Status missing = files->Rename((dir.path() / "none").string(), target.string());
  EXPECT_EQ(missing.message(), "rename " + (dir.path() / "none").string() + " " + target.string() +
                                   ": No such file or directory");
  ASSERT_TRUE(files->Remove(victim.string()).ok());
  EXPECT_FALSE(fs::exists(victim));
  // Removing the same path a second time reports kNotFound rather than success.
  EXPECT_TRUE(files->Remove(victim.string()).Is(Status::Kind::kNotFound));
}

TEST(FileSystemTest, KnowsTheRunningProgramsOwnFile) {
  auto files = NewPosixFileSystem();
  auto exe = files->ExecutablePath();
  ASSERT_TRUE(exe.ok()) << exe.status().message();
  auto running = files->IsRunningProgram(*exe);
  ASSERT_TRUE(running.ok()) << running.status().message();
  EXPECT_TRUE(*running);

  // A copy, a link to the program and nothing at all are not the running program.
  testing::TempDir dir;
  const fs::path copy = dir.path() / "copy";
  fs::copy_file(*exe, copy);
  const fs::path link = dir.path() / "link";
  fs::create_symlink(*exe, link);
  // The last path adds the suffix /proc/self/exe shows once the program's file is deleted. A
  // missing path, like the others, answers false rather than an error.
  for (const fs::path& p : {copy, link, dir.path() / "none", fs::path(*exe + " (deleted)")}) {
    auto r = files->IsRunningProgram(p.string());
    ASSERT_TRUE(r.ok()) << p << ": " << r.status().message();
    EXPECT_FALSE(*r) << p;
  }
  // A hard link names the same file.
  const fs::path hard = dir.path() / "hard";
  std::error_code ec;
  // Making a hard link can fail, for example across file systems, so the check runs only if it was
  // made.
  fs::create_hard_link(*exe, hard, ec);
  if (!ec) {
    EXPECT_TRUE(*files->IsRunningProgram(hard.string()));
  }
}

TEST(FileSystemTest, TempFolderFollowsAnAbsoluteTMPDIR) {
  // The caller's TMPDIR is saved and put back at the end, so later tests see the environment
  // unchanged.
  const char* saved = std::getenv("TMPDIR");
  std::string keep = saved ? saved : "";
  // TempFolder reads TMPDIR at each call, not once when the file system is made.
  auto files = NewPosixFileSystem();
  ::setenv("TMPDIR", "/var/tmp/x", 1);
  EXPECT_EQ(files->TempFolder(), "/var/tmp/x");
  ::setenv("TMPDIR", "relative", 1);
  // A relative TMPDIR is ignored and /tmp is used, as when it is unset.
  EXPECT_EQ(files->TempFolder(), "/tmp");
  ::unsetenv("TMPDIR");
  EXPECT_EQ(files->TempFolder(), "/tmp");
  if (saved != nullptr) ::setenv("TMPDIR", keep.c_str(), 1);
}

}  // namespace
}  // namespace gleaner::platform
