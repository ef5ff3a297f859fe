/*
 * Checks that FileHelper appends each string as its own newline-ended line and creates the file
 * without write access for others. It also checks that appending inside a folder that does not
 * exist fails.
 */
#include "fsutil/file_helper.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "testing/temp_dir.h"

namespace gleaner::fsutil {
namespace {

TEST(FileHelperTest, AppendStringCreatesTheFileAndAddsLines) {
  testing::TempDir dir;
  FileHelper f{(dir.path() / "notes.txt").string()};
  ASSERT_TRUE(f.AppendString("first").ok());
  ASSERT_TRUE(f.AppendString("second").ok());
  EXPECT_EQ(testing::ReadFile(f.Path), "first\nsecond\n");
  auto perms = std::filesystem::status(f.Path).permissions();
  // Masking with others_write tests only that bit, so the check holds whatever the other
  // permission bits are.
  EXPECT_EQ(perms & std::filesystem::perms::others_write, std::filesystem::perms::none);
}

TEST(FileHelperTest, AppendStringInAMissingFolderFails) {
  testing::TempDir dir;
  std::string path = (dir.path() / "missing/notes.txt").string();
  Status s = FileHelper{path}.AppendString("x");
  // The message wraps the open error, which names the path itself, so the path appears twice.
  EXPECT_EQ(s.message(), "Error opening file " + path + ", open " + path + ": No such file or directory");
}

}  // namespace
}  // namespace gleaner::fsutil
