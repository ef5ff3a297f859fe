/*
 * Tests how a finished work folder is packaged on the real file system. With compression off the
 * folder stays as it is. Otherwise it is zipped and removed, and for the running variant a split
 * size can cut the zip into numbered 1024-byte chunks. A failed zip, or one that may not fit on
 * the disk, keeps the folder and never logs the where-to-find line. The tests also check that
 * PrepareWorkFolder always creates a new private folder under a name no folder, link, zip or chunk
 * already uses, even for concurrent runs, and that zips and chunks are private.
 */
#include "collection/packaging.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <set>
#include <thread>

#include "base/strings.h"
#include "collection/work_folder.h"
#include "platform/subprocess.h"
#include "testing/log_capture.h"
#include "testing/small_filesystem.h"
#include "testing/temp_dir.h"
#include "testing/test_env.h"
#include "testing/umask.h"

namespace gleaner::collection {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;

// Pseudo-random bytes from a fixed seed. They barely compress, so the zip is about as large as the
// input, which the split and full-disk tests rely on.
std::string noise(size_t n) {
  std::mt19937 gen(7);
  std::string s(n, '\0');
  for (char& ch : s) ch = static_cast<char>(gen());
  return s;
}

platform::System& disks() { return *testing::RealParts().system; }

unsigned modeOf(const std::string& path) {
  // symlink_status reports a link's own mode rather than its target's. The cast yields the
  // permission bits, which are compared with octal values such as 0700.
  return static_cast<unsigned>(fs::symlink_status(path).permissions());
}

// unzip -t tests every entry. Success needs both a zero exit and the "No errors detected" text.
bool zipIsValid(const std::string& path) {
  auto r = testing::RealParts().runner->Run({"unzip", "-t", path}, {});
  return r.ok() && r->Succeeded() && strings::Contains(r->out, "No errors detected");
}

class PackagingTest : public ::testing::Test {
 protected:
  // A work folder with about 3 KiB that does not compress.
  PackagingRequest Request(bool compress, std::string split) {
    // Each call writes the two files again, so loops that reuse the fixture get the same folder
    // back after packaging removed it.
    dir_.Write(kName + std::string("/options.txt"), "GLEANER v2.7.0\n\nOPTIONS EXTRACTED:\n\nOSInfo");
    dir_.Write(kName + std::string("/sub/noise.bin"), noise(3000));
    // The work folder path is absolute while the name is bare. The archive goes next to the folder
    // as the name plus .zip.
    return PackagingRequest{(dir_.path() / kName).string(), kName, compress, std::move(split)};
  }
  std::string Archive() const { return (dir_.path() / (std::string(kName) + ".zip")).string(); }
  std::vector<std::string> Chunks() const {
    std::vector<std::string> chunks;
    // Chunk suffixes count from 000 with three digits. The scan stops at the first missing number.
    for (int i = 0; fs::exists(Archive() + fmt::format("_chunk{:03d}", i)); ++i) {
      chunks.push_back(Archive() + fmt::format("_chunk{:03d}", i));
    }
    return chunks;
  }

  static constexpr const char* kName = "dump_20210801T101010_pid4711";
  testing::TempDir dir_;
};

TEST_F(PackagingTest, CompressionOffLeavesTheFolder) {
  for (auto package : {PackageRunning, PackageNotRunning}) {
    testing::LogCapture log;
    ASSERT_TRUE(package(disks(), Request(false, "1k")).ok());
    EXPECT_TRUE(fs::exists(dir_.path() / kName / "options.txt"));
    EXPECT_FALSE(fs::exists(Archive()));
    EXPECT_TRUE(log.Contains(std::string("Find the downloaded information in the folder ") + kName))
        << log.Text();
  }
}

TEST_F(PackagingTest, RunningVariantWithoutSplitting) {
  // None of these split values produces chunks for a zip of about 3 KiB. Each one leaves a single
  // valid zip and removes the folder.
  for (const char* split : {"", "10GB", "0", "abc", "10Mb", "-5MB"}) {
    testing::LogCapture log;
    ASSERT_TRUE(PackageRunning(disks(), Request(true, split)).ok());
    EXPECT_FALSE(fs::exists(dir_.path() / kName)) << split;
    EXPECT_TRUE(zipIsValid(Archive())) << split;
    EXPECT_TRUE(Chunks().empty()) << split;
    // The where-to-find line must be the last line logged, once trailing space is trimmed.
    EXPECT_TRUE(strings::EndsWith(strings::TrimSpace(log.lines().back()),
                                  "Find the downloaded information in the ZIP " + Archive()))
        << split << log.Text();
    // Removed so the next split value starts without an archive in place.
    fs::remove(Archive());
  }
}

TEST_F(PackagingTest, RelativeWorkFolderGivesTheBareArchiveNameInTheCurrentFolder) {
  PackagingRequest request = Request(true, "");
  // A relative work folder, resolved from the current folder. The log must then name the archive
  // without any folder before it.
  request.work_dir = kName;
  const fs::path saved = fs::current_path();
  fs::current_path(dir_.path());
  testing::LogCapture log;
  ASSERT_TRUE(PackageRunning(disks(), request).ok());
  fs::current_path(saved);
  EXPECT_TRUE(zipIsValid(Archive()));
  EXPECT_FALSE(fs::exists(dir_.path() / kName));
  EXPECT_TRUE(log.Contains(std::string("Find the downloaded information in the ZIP ") + kName + ".zip "))
      << log.Text();
}

TEST_F(PackagingTest, RunningVariantCutsChunksThatJoinIntoTheZip) {
  testing::LogCapture log;
  ASSERT_TRUE(PackageRunning(disks(), Request(true, "1k")).ok());
  EXPECT_FALSE(fs::exists(Archive())) << "the whole archive is removed after splitting";
  std::vector<std::string> chunks = Chunks();
  // About 3000 incompressible bytes plus zip records exceed 2048 bytes, so splitting at 1k gives
  // at least three chunks.
  ASSERT_GE(chunks.size(), 3u);
  const std::string joined = dir_.str() + "/joined.zip";
  {
    std::ofstream out(joined, std::ios::binary);
    for (const std::string& chunk : chunks) out << ReadFile(chunk);
  }
  // Every chunk except the last is exactly 1024 bytes, so 1k means 1024, not 1000. Joining the
  // chunks in order gives back a valid zip.
  for (size_t i = 0; i + 1 < chunks.size(); ++i) EXPECT_EQ(fs::file_size(chunks[i]), 1024u);
  EXPECT_TRUE(zipIsValid(joined));
  EXPECT_TRUE(log.Contains("Find the downloaded information in the ZIP " + Archive() + " in chunks : [" +
                           strings::Join(chunks, " ") + "]"))
      << log.Text();
}

TEST_F(PackagingTest, NotRunningVariantNeverSplits) {
  testing::LogCapture log;
  // The not-running variant ignores the split size and leaves a single zip.
  ASSERT_TRUE(PackageNotRunning(disks(), Request(true, "1k")).ok());
  EXPECT_TRUE(zipIsValid(Archive()));
  EXPECT_TRUE(Chunks().empty());
  EXPECT_TRUE(log.Contains("Find the downloaded information in the ZIP " + Archive()));
}

TEST_F(PackagingTest, FailedZipKeepsTheFolderAndSaysSo) {
  for (auto package : {PackageRunning, PackageNotRunning}) {
    PackagingRequest request = Request(true, "1k");
    // A folder at the archive path makes creating the zip fail. It is removed before the checks,
    // so those checks see no archive either way.
    fs::create_directory(Archive());  // a folder where the archive should go
    testing::LogCapture log;
    Status packaged = package(disks(), request);
    fs::remove(Archive());
    EXPECT_FALSE(packaged.ok());
    EXPECT_TRUE(fs::exists(dir_.path() / kName / "sub/noise.bin"));
    EXPECT_FALSE(fs::exists(Archive()));
    EXPECT_TRUE(
        log.Contains("can't create zip " + Archive() + " (the folder " + request.work_dir + " is kept)"))
        << log.Text();
    EXPECT_FALSE(log.Contains("Find the downloaded information")) << log.Text();
  }
}

// A disk too full for the zip: the zip is not started, the error says what is free, what the zip
// needs and what to change, and the folder stays.
TEST(PackagingFullDiskTest, AZipThatMayNotFitIsRefusedBeforeItFillsTheDisk) {
  // The data takes 160 KiB of a 256 KiB file system, so at most 96 KiB stays free. ZipRoomNeeded
  // asks for about 225 KiB: 163840 bytes of data, a thousandth of that, 512 for the one file and
  // 65536.
  testing::SmallFilesystem small(256 * 1024);
  // Without the small file system the test is skipped rather than failed.
  if (!small.mounted()) GTEST_SKIP() << small.reason();
  const std::string name = "dump_20210801T101010_pid4711";
  const fs::path work = fs::path(small.str()) / name;
  fs::create_directories(work);
  std::ofstream(work / "noise.bin", std::ios::binary) << noise(160 * 1024);
  for (auto package : {PackageRunning, PackageNotRunning}) {
    testing::LogCapture log;
    Status packaged = package(disks(), PackagingRequest{work.string(), name, true, ""});
    EXPECT_FALSE(packaged.ok());
    // regex_match needs the whole message to match. The free and needed figures vary with the file
    // system, so only their shape is fixed, while the data size and file count are exact.
    EXPECT_TRUE(std::regex_match(
        packaged.message(), std::regex("Not enough free space to zip " + work.string() +
                                       ": [0-9.]+ KiB free on its file system, the zip may need [0-9.]+ KiB "
                                       "\\(160 KiB in 1 files\\); free some space, choose another working "
                                       "folder \\(-w\\) or keep the folder as it is \\(--compress=false\\)")))
        << packaged.message();
    EXPECT_TRUE(log.Contains("Not enough free space to zip")) << log.Text();
    EXPECT_TRUE(fs::exists(work / "noise.bin"));
    EXPECT_FALSE(fs::exists(work.string() + ".zip"));
    EXPECT_FALSE(log.Contains("Find the downloaded information")) << log.Text();
  }
  // Room for the zip is what its data and records need, whatever the disk.
  EXPECT_EQ(ZipRoomNeeded(0, 0), 64u * 1024);
  // Worked example: 1,000,000 bytes in 10 files need the data, plus 1000 (a thousandth of it),
  // plus 512 per file, plus a fixed 64 KiB.
  EXPECT_EQ(ZipRoomNeeded(1'000'000, 10), 1'000'000u + 1000 + 10 * 512 + 64 * 1024);
}

// The work folder, the zip and its chunks are private whatever the umask.
TEST_F(PackagingTest, WorkFolderZipAndChunksArePrivate) {
  // With umask 0, new files and folders would be open to everyone by default, so the 0700 and 0600
  // modes show that the code sets them itself.
  testing::ScopedUmask open_umask(0);
  auto work = PrepareWorkFolder(dir_.str(), kName);
  ASSERT_TRUE(work.ok()) << work.status().message();
  EXPECT_EQ(modeOf(*work), 0700u);
  ASSERT_TRUE(PackageRunning(disks(), Request(true, "1k")).ok());
  ASSERT_FALSE(Chunks().empty());
  for (const std::string& chunk : Chunks()) EXPECT_EQ(modeOf(chunk), 0600u) << chunk;
  for (const std::string& chunk : Chunks()) fs::remove(chunk);
  // Request writes the folder again because the earlier packaging removed it, and this unsplit run
  // checks the mode of a whole zip.
  ASSERT_TRUE(PackageRunning(disks(), Request(true, "")).ok());
  EXPECT_EQ(modeOf(Archive()), 0600u);
}

// A name that is taken is never used: not a folder another account prepared (a guessed name in a
// shared folder), not a link, not an earlier run's folder, nor the name of its zip or chunks. The
// next free suffix is used instead.
TEST_F(PackagingTest, AWorkFolderIsAlwaysNew) {
  const fs::path prepared = dir_.path() / kName;
  fs::create_directory(prepared);
  // A world-writable folder given to another owner already takes the name. It must be passed over,
  // never reused or written into.
  fs::permissions(prepared, fs::perms::all);
  ASSERT_EQ(::chown(prepared.c_str(), 65534, 65534), 0);
  const std::string base = dir_.str() + "/" + kName;
  auto work = PrepareWorkFolder(dir_.str(), kName);
  ASSERT_TRUE(work.ok()) << work.status().message();
  // The taken base name leads to suffix _2, so suffixes start at 2.
  EXPECT_EQ(*work, base + "_2");
  EXPECT_EQ(modeOf(*work), 0700u);
  EXPECT_TRUE(fs::is_empty(prepared));
  // The next run of the same second, and one after an earlier run's zip and chunks.
  EXPECT_EQ(PrepareWorkFolder(dir_.str(), kName).value_or(""), base + "_3");
  // A leftover _4.zip and a _5 first chunk claim suffixes 4 and 5 even with no folder of those
  // names, so the next folder is _6. The earlier zip is left as it was.
  dir_.Write(std::string(kName) + "_4.zip", "an earlier bundle");
  dir_.Write(std::string(kName) + "_5.zip_chunk000", "an earlier bundle's first chunk");
  EXPECT_EQ(PrepareWorkFolder(dir_.str(), kName).value_or(""), base + "_6");
  EXPECT_FALSE(fs::exists(base + "_4"));
  EXPECT_FALSE(fs::exists(base + "_5"));
  EXPECT_EQ(ReadFile(base + "_4.zip"), "an earlier bundle");

  // A link to a folder that does not exist still takes its name. The link is not followed, so
  // nothing is created at its target.
  fs::create_directory_symlink(dir_.path() / "elsewhere", dir_.path() / "dump_link");
  EXPECT_EQ(PrepareWorkFolder(dir_.str(), "dump_link").value_or(""), dir_.str() + "/dump_link_2");
  EXPECT_FALSE(fs::exists(dir_.path() / "elsewhere"));
}

// Runs started in the same second (the same name) each get a folder and a zip of their own.
TEST_F(PackagingTest, RunsOfTheSameSecondKeepTheirOwnBundles) {
  // Six threads ask for the same name at once. Each must get a distinct folder, and each zip must
  // hold only its own run.txt, so the six extracted contents all differ.
  constexpr int kRuns = 6;
  std::vector<std::string> folders(kRuns);
  {
    std::vector<std::thread> runs;
    for (int i = 0; i < kRuns; ++i) {
      runs.emplace_back([&, i] {
        auto work = PrepareWorkFolder(dir_.str(), kName);
        // A thread that gets no folder leaves its slot empty, which the distinct count then
        // catches.
        if (!work.ok()) return;
        folders[i] = *work;
        std::ofstream(*work + "/run.txt") << "run " << i;
        (void)PackageRunning(disks(), PackagingRequest{*work, fs::path(*work).filename().string(), true, ""});
      });
    }
    for (auto& t : runs) t.join();
  }
  std::set<std::string> distinct(folders.begin(), folders.end());
  EXPECT_EQ(distinct.size(), static_cast<size_t>(kRuns));
  std::set<std::string> contents;
  for (const std::string& folder : folders) {
    ASSERT_TRUE(zipIsValid(folder + ".zip")) << folder;
    // unzip -p writes the contents of the extracted files to standard output.
    auto r = testing::RealParts().runner->Run({"unzip", "-p", folder + ".zip"}, {});
    ASSERT_TRUE(r.ok());
    contents.insert(r->out);
  }
  EXPECT_EQ(contents.size(), static_cast<size_t>(kRuns));
}

}  // namespace
}  // namespace gleaner::collection
