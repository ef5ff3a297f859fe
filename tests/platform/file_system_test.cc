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
  EXPECT_EQ(files->TempFolder().front(), '/');

  testing::TempDir dir;
  auto temp = files->CreateTemp(dir.str(), "t-", 0644);
  ASSERT_TRUE(temp.ok()) << temp.status().message();
  ASSERT_TRUE(temp->Close().ok());
  const fs::path target = dir.Write("target", "old");
  // A rename replaces the file at the target in one step; a link there is replaced, not followed.
  ASSERT_TRUE(files->Rename(temp->path(), target.string()).ok());
  EXPECT_EQ(testing::ReadFile(target), "");
  EXPECT_FALSE(fs::exists(temp->path()));
  const fs::path victim = dir.Write("victim", "keep");
  fs::create_symlink(victim, dir.path() / "link");
  ASSERT_TRUE(files->Rename(target.string(), (dir.path() / "link").string()).ok());
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir.path() / "link")));
  EXPECT_EQ(testing::ReadFile(victim), "keep");

  Status missing = files->Rename((dir.path() / "none").string(), target.string());
  EXPECT_EQ(missing.message(), "rename " + (dir.path() / "none").string() + " " + target.string() +
                                   ": No such file or directory");
  ASSERT_TRUE(files->Remove(victim.string()).ok());
  EXPECT_FALSE(fs::exists(victim));
  EXPECT_TRUE(files->Remove(victim.string()).Is(Status::Kind::kNotFound));
}

TEST(FileSystemTest, TempFolderFollowsAnAbsoluteTMPDIR) {
  const char* saved = std::getenv("TMPDIR");
  std::string keep = saved ? saved : "";
  auto files = NewPosixFileSystem();
  ::setenv("TMPDIR", "/var/tmp/x", 1);
  EXPECT_EQ(files->TempFolder(), "/var/tmp/x");
  ::setenv("TMPDIR", "relative", 1);
  EXPECT_EQ(files->TempFolder(), "/tmp");
  ::unsetenv("TMPDIR");
  EXPECT_EQ(files->TempFolder(), "/tmp");
  if (saved != nullptr) ::setenv("TMPDIR", keep.c_str(), 1);
}

}  // namespace
}  // namespace gleaner::platform
