#include "platform/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "platform/files.h"
#include "testing/temp_dir.h"

namespace gleaner::platform {
namespace {

namespace fs = std::filesystem;

// The names in `folder`, for checking that no temporary file is left.
std::vector<std::string> names(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

uint32_t modeOf(const fs::path& path) {
  auto st = Stat(path.string());
  return st.ok() ? st->mode : 0;
}

TEST(AtomicFileTest, ReplacesTheTargetWithPrivateModeAndLeavesNoTemporary) {
  testing::TempDir dir;
  fs::path target = dir.path() / "report.pdf";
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
  EXPECT_TRUE(names(dir.path()).empty());
}

TEST(AtomicFileTest, FailuresLeaveNothingBehind) {
  testing::TempDir dir;
  Status missing = WriteFileAtomically((dir.path() / "no" / "such" / "f.pdf").string(), "x", 0600);
  EXPECT_TRUE(missing.Is(Status::Kind::kNotFound)) << missing.message();
  EXPECT_NE(missing.message().find("create temporary file for "), std::string::npos);

  // A folder or a device-like file in the target's place is left alone: nothing is written.
  fs::create_directory(dir.path() / "taken");
  ASSERT_EQ(::mkfifo((dir.path() / "pipe").c_str(), 0600), 0);
  for (const char* name : {"taken", "pipe"}) {
    const std::string target = (dir.path() / name).string();
    Status refused = WriteFileAtomically(target, "x", 0600);
    EXPECT_EQ(refused.message(), "replace " + target + ": not a regular file or a link");
  }
  EXPECT_EQ(names(dir.path()), (std::vector<std::string>{"pipe", "taken"}));
}

TEST(AtomicFileTest, LinkAtTheTargetIsReplacedNotFollowed) {
  testing::TempDir dir;
  dir.Write("elsewhere.txt", "keep");
  fs::create_symlink(dir.path() / "elsewhere.txt", dir.path() / "out.txt");
  ASSERT_TRUE(WriteFileAtomically((dir.path() / "out.txt").string(), "mine", 0600).ok());
  EXPECT_FALSE(fs::is_symlink(dir.path() / "out.txt"));
  EXPECT_EQ(testing::ReadFile(dir.path() / "out.txt"), "mine");
  EXPECT_EQ(testing::ReadFile(dir.path() / "elsewhere.txt"), "keep");
}

TEST(AtomicFileTest, VeryLongTargetNameStillGetsATemporary) {
  testing::TempDir dir;
  std::string name(250, 'n');
  ASSERT_TRUE(WriteFileAtomically((dir.path() / name).string(), "x", 0600).ok());
  EXPECT_EQ(names(dir.path()), std::vector<std::string>{name});
}

}  // namespace
}  // namespace gleaner::platform
