#include "fsutil/zip.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>

#include "base/strings.h"
#include "platform/files.h"
#include "platform/subprocess.h"
#include "testing/log_capture.h"
#include "testing/small_filesystem.h"
#include "testing/temp_dir.h"
#include "testing/umask.h"
#include "testing/unprivileged.h"

namespace gleaner::fsutil {
namespace {

namespace fs = std::filesystem;

// Whether each entry of the archive's central directory carries the UTF-8 flag (bit 11 of the
// general purpose flags), by its raw name.
std::map<std::string, bool> utf8Flags(const std::string& archive) {
  std::string bytes = testing::ReadFile(archive);
  auto u16 = [&](size_t at) {
    return static_cast<unsigned>(static_cast<uint8_t>(bytes[at])) |
           static_cast<unsigned>(static_cast<uint8_t>(bytes[at + 1])) << 8;
  };
  std::map<std::string, bool> flags;
  for (size_t at = bytes.find("PK\x01\x02"); at != std::string::npos && at + 46 <= bytes.size();
       at = bytes.find("PK\x01\x02", at + 46)) {
    flags[bytes.substr(at + 46, u16(at + 28))] = (u16(at + 8) & 0x800) != 0;
  }
  return flags;
}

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
  dir.Write("outside.txt", "OUTSIDE");
  fs::create_directories(work / "empty");
  fs::create_symlink(dir.path() / "outside.txt", work / "link.txt");
  fs::create_directory_symlink(work / "b", work / "loop");

  testing::LogCapture logs;
  ZipResult r = Zip(work.string(), dir.str(), "dump_20210801T101010_pid4711");
  ASSERT_TRUE(r.status.ok()) << r.status.message();
  EXPECT_EQ(r.path, dir.str() + "/dump_20210801T101010_pid4711.zip");
  EXPECT_EQ(r.files, 5);
  EXPECT_FALSE(fs::exists(work));

  EXPECT_NE(run({"unzip", "-t", r.path}).find("No errors detected"), std::string::npos);
  // Links are left out, never followed.
  EXPECT_EQ(run({"unzip", "-Z1", r.path}),
            "dump_20210801T101010_pid4711/a.txt\n"
            "dump_20210801T101010_pid4711/b/a.txt\n"
            "dump_20210801T101010_pid4711/b/z.txt\n"
            "dump_20210801T101010_pid4711/c/d/e.txt\n"
            "dump_20210801T101010_pid4711/options.txt\n");
  EXPECT_TRUE(logs.Contains("Zip leaves out the link " + (work / "link.txt").string())) << logs.Text();
  // Every entry is deflated.
  EXPECT_FALSE(strings::Contains(run({"unzip", "-Zv", r.path}), "compression method: none (stored)"));
  EXPECT_EQ(run({"unzip", "-p", r.path, "dump_20210801T101010_pid4711/b/a.txt"}), std::string(100000, 'a'));
}

// Names with bytes that are not UTF-8 or with control characters are stored as their own bytes,
// without the UTF-8 flag; plain UTF-8 names keep the flag. No name fails the archive.
TEST(ZipTest, OddNamesAreStoredRawAndNeverFailTheArchive) {
  testing::TempDir dir;
  const std::string work_name = "dump_pid7";
  const fs::path work = dir.path() / work_name;
  struct Case {
    std::string name;
    bool utf8_flag;
    std::string listed;  // as zipinfo -1 prints it
  } cases[] = {
      {"\xff\xfe"
       "bad.xml",
       false,
       "\xff\xfe"
       "bad.xml"},
      {"esc\x1b[31mred.txt", false, "esc^[[31mred.txt"},
      {"tab\tname.txt", false, "tab^Iname.txt"},
      {"caf\xc3\xa9.txt", true, "caf\xc3\xa9.txt"},
      {"plain.txt", false, "plain.txt"},  // ASCII needs no flag
  };
  for (const auto& c : cases) dir.Write(work_name + "/conf/" + c.name, "content of " + c.name);

  ZipResult r = Zip(work.string(), dir.str(), work_name);
  ASSERT_TRUE(r.status.ok()) << r.status.message();
  EXPECT_EQ(r.files, 5);
  std::string test = run({"unzip", "-t", r.path});
  EXPECT_TRUE(strings::Contains(test, "No errors detected")) << test;
  std::string listed = run({"zipinfo", "-1", r.path});
  std::map<std::string, bool> flags = utf8Flags(r.path);
  for (const auto& c : cases) {
    std::string entry = work_name + "/conf/" + c.name;
    EXPECT_TRUE(strings::Contains(listed, work_name + "/conf/" + c.listed + "\n")) << c.listed << "\n"
                                                                                   << listed;
    ASSERT_TRUE(flags.count(entry)) << c.listed;
    EXPECT_EQ(flags[entry], c.utf8_flag) << c.listed;
  }
  // unzip -t checked every entry's content against its checksum.
  EXPECT_EQ(strings::Split(test, " OK\n").size(), 6u) << test;
}

TEST(ZipTest, ArchivePathIsTheBareNameForTheCurrentFolder) {
  EXPECT_EQ(ZipPath(".", "dump_x_pid1"), "dump_x_pid1.zip");
  EXPECT_EQ(ZipPath("/tmp/", "dump_x_pid1"), "/tmp/dump_x_pid1.zip");
  EXPECT_EQ(ZipPath("base//sub/.", "dump_x_pid1"), "base/sub/dump_x_pid1.zip");
}

// One file that cannot be read is logged and left out; the rest makes the archive.
TEST(ZipTest, AnUnreadableFileIsLeftOutAndTheRestPacked) {
  testing::TempDir dir;
  testing::OpenToAll(dir.path());
  const fs::path work = dir.path() / "dump_pid1";
  dir.Write("dump_pid1/options.txt", "x");
  dir.Write("dump_pid1/locked\x1b.txt", "y");
  dir.Write("dump_pid1/closed/inside.txt", "z");
  testing::OpenToAll(work);
  fs::permissions(work / "locked\x1b.txt", fs::perms::none);
  fs::permissions(work / "closed", fs::perms::none);
  EXPECT_TRUE(testing::RunUnprivileged([&] {
    testing::LogCapture logs;
    ZipResult r = Zip(work.string(), dir.str(), "dump_pid1");
    ASSERT_TRUE(r.status.ok()) << r.status.message();
    EXPECT_EQ(r.files, 1);
    EXPECT_EQ(run({"unzip", "-Z1", r.path}), "dump_pid1/options.txt\n");
    EXPECT_TRUE(logs.Contains("Zip leaves out dump_pid1/locked\\x1b.txt: open " + work.string() +
                              "/locked\\x1b.txt: Permission denied"))
        << logs.Text();
    EXPECT_TRUE(logs.Contains("Zip leaves out dump_pid1/closed: open " + work.string() +
                              "/closed: Permission denied"))
        << logs.Text();
  }));
}

// An archive that cannot be written fails, keeps the folder and leaves no archive.
TEST(ZipTest, AnArchiveThatCannotBeWrittenFails) {
  testing::TempDir dir;
  const fs::path work = dir.path() / "dump_pid1";
  dir.Write("dump_pid1/options.txt", "x");
  fs::create_directory(dir.path() / "dump_pid1.zip");  // a folder where the archive should go
  ZipResult r = Zip(work.string(), dir.str(), "dump_pid1");
  EXPECT_FALSE(r.status.ok());
  EXPECT_TRUE(strings::StartsWith(
      r.status.message(), "can't create zip " + r.path + " (the folder " + work.string() + " is kept): "))
      << r.status.message();
  EXPECT_TRUE(fs::exists(work / "options.txt"));
}

TEST(ZipTest, TheArchiveIsPrivateWhateverTheUmask) {
  testing::TempDir dir;
  testing::ScopedUmask open_umask(0);
  dir.Write("dump_pid1/options.txt", "x");
  ZipResult r = Zip(dir.str() + "/dump_pid1", dir.str(), "dump_pid1");
  ASSERT_TRUE(r.status.ok()) << r.status.message();
  EXPECT_EQ(platform::Lstat(r.path)->mode, 0600u);
}

// An archive already at the name (another run's bundle, or a file someone placed) is never
// replaced nor written into: the zip fails and the folder stays.
TEST(ZipTest, AnArchiveAlreadyThereIsNeverReplaced) {
  testing::TempDir dir;
  dir.Write("dump_pid1/options.txt", "x");
  dir.Write("dump_pid1.zip", "another bundle");
  ZipResult r = Zip(dir.str() + "/dump_pid1", dir.str(), "dump_pid1");
  EXPECT_EQ(r.status.message(), "can't create zip " + r.path + " (the folder " + dir.str() +
                                    "/dump_pid1 is kept): open " + r.path + ": File exists");
  EXPECT_EQ(testing::ReadFile(r.path), "another bundle");
  EXPECT_TRUE(fs::exists(dir.path() / "dump_pid1/options.txt"));
}

// A disk too full for the archive: the zip fails with the write error, leaves no archive and
// keeps the folder.
TEST(ZipTest, AnArchiveThatDoesNotFitFails) {
  testing::SmallFilesystem small(64 * 1024);
  if (!small.mounted()) GTEST_SKIP() << small.reason();
  const fs::path work = fs::path(small.str()) / "dump_pid1";
  fs::create_directories(work);
  std::mt19937 random(7);
  std::string noise(40 * 1024, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  std::ofstream(work / "noise.bin", std::ios::binary) << noise;
  ZipResult r = Zip(work.string(), small.str(), "dump_pid1");
  EXPECT_TRUE(strings::Contains(r.status.message(), "No space left on device")) << r.status.message();
  EXPECT_TRUE(fs::exists(work / "noise.bin"));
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
