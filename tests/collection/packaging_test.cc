#include "collection/packaging.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "base/strings.h"
#include "platform/subprocess.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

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

bool zipIsValid(const std::string& path) {
  auto r = platform::DefaultRunner().Run({"unzip", "-t", path}, {});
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
    package(Request(false, "1k"));
    EXPECT_TRUE(fs::exists(dir_.path() / kName / "options.txt"));
    EXPECT_FALSE(fs::exists(Archive()));
    EXPECT_TRUE(log.Contains(std::string("Find the downloaded information in the folder ") + kName))
        << log.Text();
  }
}

TEST_F(PackagingTest, RunningVariantWithoutSplitting) {
  for (const char* split : {"", "10GB", "0", "abc", "10Mb", "-5MB"}) {
    testing::LogCapture log;
    PackageRunning(Request(true, split));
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
  PackageRunning(request);
  fs::current_path(saved);
  EXPECT_TRUE(zipIsValid(Archive()));
  EXPECT_FALSE(fs::exists(dir_.path() / kName));
  EXPECT_TRUE(log.Contains(std::string("Find the downloaded information in the ZIP ") + kName + ".zip "))
      << log.Text();
}

TEST_F(PackagingTest, RunningVariantCutsChunksThatJoinIntoTheZip) {
  testing::LogCapture log;
  PackageRunning(Request(true, "1k"));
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
  PackageNotRunning(Request(true, "1k"));
  EXPECT_TRUE(zipIsValid(Archive()));
  EXPECT_TRUE(Chunks().empty());
  EXPECT_TRUE(log.Contains("Find the downloaded information in the ZIP " + Archive()));
}

TEST_F(PackagingTest, FailedZipKeepsTheFolderAndSaysSo) {
  for (auto package : {PackageRunning, PackageNotRunning}) {
    PackagingRequest request = Request(true, "1k");
    fs::create_symlink(dir_.path() / "gone", dir_.path() / kName / "broken");
    testing::LogCapture log;
    package(request);
    fs::remove(dir_.path() / kName / "broken");
    EXPECT_TRUE(fs::exists(dir_.path() / kName / "sub/noise.bin"));
    EXPECT_FALSE(fs::exists(Archive()));
    EXPECT_TRUE(
        log.Contains("can't create zip " + Archive() + " (the folder " + request.work_dir + " is kept)"))
        << log.Text();
    EXPECT_FALSE(log.Contains("Find the downloaded information")) << log.Text();
  }
}

}  // namespace
}  // namespace gleaner::collection
