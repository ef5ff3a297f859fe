#include "collection/packaging.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>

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

std::string noise(size_t n) {
  std::mt19937 gen(7);
  std::string s(n, '\0');
  for (char& ch : s) ch = static_cast<char>(gen());
  return s;
}

unsigned modeOf(const std::string& path) {
  return static_cast<unsigned>(fs::symlink_status(path).permissions());
}

bool zipIsValid(const std::string& path) {
  auto r = testing::RealParts().runner->Run({"unzip", "-t", path}, {});
  return r.ok() && r->Succeeded() && strings::Contains(r->out, "No errors detected");
}

class PackagingTest : public ::testing::Test {
 protected:
  // A work folder with about 3 KiB that does not compress.
  PackagingRequest Request(bool compress, std::string split) {
    dir_.Write(kName + std::string("/options.txt"), "GLEANER v2.7.0\n\nOPTIONS EXTRACTED:\n\nOSInfo");
    dir_.Write(kName + std::string("/sub/noise.bin"), noise(3000));
    return PackagingRequest{(dir_.path() / kName).string(), kName, compress, std::move(split)};
  }
  std::string Archive() const { return (dir_.path() / (std::string(kName) + ".zip")).string(); }
  std::vector<std::string> Chunks() const {
    std::vector<std::string> chunks;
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
    ASSERT_TRUE(package(Request(false, "1k")).ok());
    EXPECT_TRUE(fs::exists(dir_.path() / kName / "options.txt"));
    EXPECT_FALSE(fs::exists(Archive()));
    EXPECT_TRUE(log.Contains(std::string("Find the downloaded information in the folder ") + kName))
        << log.Text();
  }
}

TEST_F(PackagingTest, RunningVariantWithoutSplitting) {
  for (const char* split : {"", "10GB", "0", "abc", "10Mb", "-5MB"}) {
    testing::LogCapture log;
    ASSERT_TRUE(PackageRunning(Request(true, split)).ok());
    EXPECT_FALSE(fs::exists(dir_.path() / kName)) << split;
    EXPECT_TRUE(zipIsValid(Archive())) << split;
    EXPECT_TRUE(Chunks().empty()) << split;
    EXPECT_TRUE(strings::EndsWith(strings::TrimSpace(log.lines().back()),
                                  "Find the downloaded information in the ZIP " + Archive()))
        << split << log.Text();
    fs::remove(Archive());
  }
}

TEST_F(PackagingTest, RelativeWorkFolderGivesTheBareArchiveNameInTheCurrentFolder) {
  PackagingRequest request = Request(true, "");
  request.work_dir = kName;
  const fs::path saved = fs::current_path();
  fs::current_path(dir_.path());
  testing::LogCapture log;
  ASSERT_TRUE(PackageRunning(request).ok());
  fs::current_path(saved);
  EXPECT_TRUE(zipIsValid(Archive()));
  EXPECT_FALSE(fs::exists(dir_.path() / kName));
  EXPECT_TRUE(log.Contains(std::string("Find the downloaded information in the ZIP ") + kName + ".zip "))
      << log.Text();
}

TEST_F(PackagingTest, RunningVariantCutsChunksThatJoinIntoTheZip) {
  testing::LogCapture log;
  ASSERT_TRUE(PackageRunning(Request(true, "1k")).ok());
  EXPECT_FALSE(fs::exists(Archive())) << "the whole archive is removed after splitting";
  std::vector<std::string> chunks = Chunks();
  ASSERT_GE(chunks.size(), 3u);
  const std::string joined = dir_.str() + "/joined.zip";
  {
    std::ofstream out(joined, std::ios::binary);
    for (const std::string& chunk : chunks) out << ReadFile(chunk);
  }
  for (size_t i = 0; i + 1 < chunks.size(); ++i) EXPECT_EQ(fs::file_size(chunks[i]), 1024u);
  EXPECT_TRUE(zipIsValid(joined));
  EXPECT_TRUE(log.Contains("Find the downloaded information in the ZIP " + Archive() + " in chunks : [" +
                           strings::Join(chunks, " ") + "]"))
      << log.Text();
}

TEST_F(PackagingTest, NotRunningVariantNeverSplits) {
  testing::LogCapture log;
  ASSERT_TRUE(PackageNotRunning(Request(true, "1k")).ok());
  EXPECT_TRUE(zipIsValid(Archive()));
  EXPECT_TRUE(Chunks().empty());
  EXPECT_TRUE(log.Contains("Find the downloaded information in the ZIP " + Archive()));
}

TEST_F(PackagingTest, FailedZipKeepsTheFolderAndSaysSo) {
  for (auto package : {PackageRunning, PackageNotRunning}) {
    PackagingRequest request = Request(true, "1k");
    fs::create_directory(Archive());  // a folder where the archive should go
    testing::LogCapture log;
    Status packaged = package(request);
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

// A disk too full for the zip: the packaging fails with the write error and keeps the folder.
TEST(PackagingFullDiskTest, AZipThatDoesNotFitFails) {
  testing::SmallFilesystem small(64 * 1024);
  if (!small.mounted()) GTEST_SKIP() << small.reason();
  const std::string name = "dump_20210801T101010_pid4711";
  const fs::path work = fs::path(small.str()) / name;
  fs::create_directories(work);
  std::ofstream(work / "noise.bin", std::ios::binary) << noise(40 * 1024);
  testing::LogCapture log;
  Status packaged = PackageRunning(PackagingRequest{work.string(), name, true, ""});
  EXPECT_FALSE(packaged.ok());
  EXPECT_TRUE(strings::Contains(packaged.message(), "No space left on device")) << packaged.message();
  EXPECT_TRUE(fs::exists(work / "noise.bin"));
  EXPECT_FALSE(fs::exists(work.string() + ".zip"));
  EXPECT_FALSE(log.Contains("Find the downloaded information")) << log.Text();
}

// The work folder, the zip and its chunks are private whatever the umask.
TEST_F(PackagingTest, WorkFolderZipAndChunksArePrivate) {
  testing::ScopedUmask open_umask(0);
  auto work = PrepareWorkFolder(dir_.str(), kName);
  ASSERT_TRUE(work.ok()) << work.status().message();
  EXPECT_EQ(modeOf(*work), 0700u);
  ASSERT_TRUE(PackageRunning(Request(true, "1k")).ok());
  ASSERT_FALSE(Chunks().empty());
  for (const std::string& chunk : Chunks()) EXPECT_EQ(modeOf(chunk), 0600u) << chunk;
  for (const std::string& chunk : Chunks()) fs::remove(chunk);
  ASSERT_TRUE(PackageRunning(Request(true, "")).ok());
  EXPECT_EQ(modeOf(Archive()), 0600u);
}

// A work folder that another account prepared (a guessed name in a shared folder) is not used.
TEST_F(PackagingTest, AWorkFolderOfAnotherAccountIsRefused) {
  const fs::path prepared = dir_.path() / kName;
  fs::create_directory(prepared);
  fs::permissions(prepared, fs::perms::all);
  ASSERT_EQ(::chown(prepared.c_str(), 65534, 65534), 0);
  auto work = PrepareWorkFolder(dir_.str(), kName);
  ASSERT_FALSE(work.ok());
  EXPECT_EQ(work.status().message(), "Can't create working folder " + prepared.string() +
                                         " in the local directory: mkdir " + prepared.string() +
                                         ": the folder belongs to another account");
  fs::create_directory_symlink(dir_.path() / "elsewhere", dir_.path() / "dump_link");
  EXPECT_FALSE(PrepareWorkFolder(dir_.str(), "dump_link").ok());
}

}  // namespace
}  // namespace gleaner::collection
