#include "fsutil/zip.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/strings.h"
#include "platform/subprocess.h"
#include "testing/temp_dir.h"

namespace gleaner::fsutil {
namespace {

namespace fs = std::filesystem;

std::string run(const std::vector<std::string>& argv) {
  auto r = platform::NewPosixCommandRunner()->Run(argv, {});
  if (!r.ok()) return "start failed: " + r.status().message();
  return r->Succeeded() ? r->out : "failed: " + r->err;
}

TEST(ZipTest, PacksSortedDepthFirstNamedFromTheParentAndRemovesTheFolder) {
  testing::TempDir dir;
  const fs::path work = dir.path() / "dump_20210801T101010_pid4711";
  dir.Write("dump_20210801T101010_pid4711/options.txt", "GLEANER v2.7.0\n");
  dir.Write("dump_20210801T101010_pid4711/b/z.txt", "zz");
  dir.Write("dump_20210801T101010_pid4711/b/a.txt", std::string(100000, 'a'));
  dir.Write("dump_20210801T101010_pid4711/a.txt", "first");
  dir.Write("dump_20210801T101010_pid4711/c/d/e.txt", "deep");
  fs::create_directories(work / "empty");
  fs::create_symlink(work / "a.txt", work / "link.txt");
  fs::create_directory_symlink(work / "b", work / "loop");

  ZipResult r = Zip(work.string(), dir.str(), "dump_20210801T101010_pid4711");
  ASSERT_TRUE(r.status.ok()) << r.status.message();
  EXPECT_EQ(r.path, dir.str() + "/dump_20210801T101010_pid4711.zip");
  EXPECT_EQ(r.files, 6);
  EXPECT_FALSE(fs::exists(work));

  EXPECT_NE(run({"unzip", "-t", r.path}).find("No errors detected"), std::string::npos);
  EXPECT_EQ(run({"unzip", "-Z1", r.path}),
            "dump_20210801T101010_pid4711/a.txt\n"
            "dump_20210801T101010_pid4711/b/a.txt\n"
            "dump_20210801T101010_pid4711/b/z.txt\n"
            "dump_20210801T101010_pid4711/c/d/e.txt\n"
            "dump_20210801T101010_pid4711/link.txt\n"
            "dump_20210801T101010_pid4711/options.txt\n");
  // Every entry is deflated; the link holds its target's bytes.
  EXPECT_FALSE(strings::Contains(run({"unzip", "-Zv", r.path}), "compression method: none (stored)"));
  EXPECT_EQ(run({"unzip", "-p", r.path, "dump_20210801T101010_pid4711/link.txt"}), "first");
  EXPECT_EQ(run({"unzip", "-p", r.path, "dump_20210801T101010_pid4711/b/a.txt"}), std::string(100000, 'a'));
}

TEST(ZipTest, ArchivePathIsTheBareNameForTheCurrentFolder) {
  EXPECT_EQ(ZipPath(".", "dump_x_pid1"), "dump_x_pid1.zip");
  EXPECT_EQ(ZipPath("/tmp/", "dump_x_pid1"), "/tmp/dump_x_pid1.zip");
  EXPECT_EQ(ZipPath("base//sub/.", "dump_x_pid1"), "base/sub/dump_x_pid1.zip");
}

TEST(ZipTest, UnreadableFileKeepsTheFolderAndNamesTheFile) {
  testing::TempDir dir;
  const fs::path work = dir.path() / "dump_pid1";
  dir.Write("dump_pid1/options.txt", "x");
  fs::create_symlink(dir.path() / "gone", work / "broken.txt");
  ZipResult r = Zip(work.string(), dir.str(), "dump_pid1");
  EXPECT_FALSE(r.status.ok());
  EXPECT_EQ(r.path, dir.str() + "/dump_pid1.zip");
  EXPECT_TRUE(strings::StartsWith(r.status.message(), "can't create zip " + r.path + " (the folder " +
                                                          work.string() + " is kept): open "))
      << r.status.message();
  EXPECT_TRUE(strings::Contains(r.status.message(), "broken.txt")) << r.status.message();
  EXPECT_TRUE(fs::exists(work / "options.txt"));
  EXPECT_FALSE(fs::exists(r.path));
}

TEST(ZipTest, MissingFolderOrTargetFails) {
  testing::TempDir dir;
  EXPECT_FALSE(Zip(dir.str() + "/none", dir.str(), "none").status.ok());
  dir.Write("w/a.txt", "a");
  ZipResult r = Zip(dir.str() + "/w", dir.str() + "/no/such/place", "w");
  EXPECT_FALSE(r.status.ok());
  EXPECT_TRUE(fs::exists(dir.path() / "w/a.txt"));
}

}  // namespace
}  // namespace gleaner::fsutil
