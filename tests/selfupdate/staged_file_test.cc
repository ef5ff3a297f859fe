/*
 * Tests StagedFile, which copies a source file into a hidden temporary file beside a target and
 * checks it against an expected size and SHA-256 before moving it onto that target. A failed
 * Create leaves the target's folder holding only the target. Dropping a StagedFile removes its
 * copy. A successful MoveTo leaves path() empty.
 */
#include "selfupdate/staged_file.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/sha256.h"
#include "base/strings.h"
#include "selfupdate/test_files.h"
#include "testing/temp_dir.h"

namespace gleaner::selfupdate {
namespace {

namespace fs = std::filesystem;

// Counts a folder's entries; the tests use it to check that no staged copy is left beside the
// target.
size_t entries(const fs::path& folder) {
  return static_cast<size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

TEST(StagedFileTest, ACopyThatDoesNotMatchIsNeverLeftBehind) {
  testing::TempDir dir;
  const std::string source = dir.Write("src/new", "new program").string();
  fs::create_directories(dir.path() / "bin");
  const std::string target = dir.Write("bin/gleaner", "old program").string();
  fs::create_symlink(source, dir.path() / "src" / "link");
  TestFiles files(target, dir.str());
  struct Case {
    const char* what;
    std::string source;
    ExpectedContent expected;
    std::string error_start;
  };
  // The source holds 11 bytes. Size 12 fails naming the staged file, and size 11 with another
  // digest fails as "the copy". A link or missing source fails at open.
  const Case kCases[] = {
      {"other size", source, {12, ""}, "target file " + (dir.path() / "bin").string() + "/.gleaner.new-"},
      {"other bytes", source, {11, Sha256::Hex("other program")}, "the copy "},
      {"a link as source", (dir.path() / "src" / "link").string(), {}, "open "},
      {"no source", (dir.path() / "src" / "none").string(), {}, "open "},
  };
  for (const auto& c : kCases) {
    auto staged = StagedFile::Create(files, c.source, target, c.expected, 0755);
    ASSERT_FALSE(staged.ok()) << c.what;
    EXPECT_TRUE(strings::StartsWith(staged.status().message(), c.error_start))
        << c.what << ": " << staged.status().message();
    // Every failed Create leaves only the target in bin.
    EXPECT_EQ(entries(dir.path() / "bin"), 1u) << c.what;
  }
  EXPECT_EQ(testing::ReadFile(target), "old program");
}

TEST(StagedFileTest, MovesOnceAndCleansUpWhenDropped) {
  testing::TempDir dir;
  const std::string source = dir.Write("new", "new program").string();
  const std::string target = dir.Write("bin/gleaner", "old program").string();
  TestFiles files(target, dir.str());
  // The refused rename onto the target makes MoveTo fail, while the staged copy stays for another
  // name.
  files.refused_renames = {target};
  {
    auto staged = StagedFile::Create(files, source, target, {11, Sha256::Hex("new program")}, 0750);
    ASSERT_TRUE(staged.ok()) << staged.status().message();
    EXPECT_EQ(static_cast<uint32_t>(fs::status(staged->path()).permissions()), 0750u);
    EXPECT_FALSE(staged->MoveTo(target).ok());
    EXPECT_TRUE(fs::exists(staged->path()));  // still there for another name
  }
  // Leaving the scope destroyed the StagedFile, which removed its copy.
  EXPECT_EQ(entries(dir.path() / "bin"), 1u);  // dropped: removed
  files.refused_renames.clear();
  auto staged = StagedFile::Create(files, source, target, {}, 0755);
  ASSERT_TRUE(staged.ok());
  ASSERT_TRUE(staged->MoveTo(target).ok());
  // After a successful move, path() is empty and only the replaced target remains.
  EXPECT_EQ(staged->path(), "");
  EXPECT_EQ(testing::ReadFile(target), "new program");
  EXPECT_EQ(entries(dir.path() / "bin"), 1u);
}

}  // namespace
}  // namespace gleaner::selfupdate
