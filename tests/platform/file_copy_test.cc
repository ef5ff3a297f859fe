/*
 * Tests CopyData, ReadThrough and CopyFile against real files in a temporary folder. Each case
 * opens a source with File::OpenRegularForRead and a destination with File::CreateExclusive or
 * File::OpenForAppend. It copies under a CopySpec, then checks the returned Copied byte count and
 * digest against the bytes read back. The sizes sit around kCopyBlockSize, so the edges of the
 * block-by-block copy are hit on every route. Stops, non-regular sources and a full small file
 * system check the error text the copy builds from the operation and the paths.
 */
#include "platform/file_copy.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <stop_token>

#include "base/sha256.h"
#include "platform/files.h"
#include "testing/small_filesystem.h"
#include "testing/temp_dir.h"

namespace gleaner::platform {
namespace {

namespace fs = std::filesystem;

// Fills n bytes computed only from each index, so every call with the same n gives the same
// content to compare against; an n of 0 gives an empty string.
std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7919 + i / 4099) % 251);
  return s;
}

// How the destination is opened, which decides the route the bytes take: a plain new file takes
// copy_file_range; a file open for appending refuses both of the kernel's routes, so the bytes
// pass the buffer; a digest always sends them through the buffer.
enum class Way { kKernel, kAppending, kDigest };

TEST(CopyDataTest, CopiesEveryByteAlongEachRoute) {
  testing::TempDir dir;
  // Each size sits on or beside a block edge: 0 copies nothing, kCopyBlockSize - 1 and + 1 end one
  // byte short of or past a full block, and 3 * kCopyBlockSize + 7 needs several full blocks and a
  // tail.
  const size_t sizes[] = {
      0, 1, 4095, kCopyBlockSize - 1, kCopyBlockSize, kCopyBlockSize + 1, 3 * kCopyBlockSize + 7};
  // n numbers the destinations across both loops, so CreateExclusive never meets a name it already
  // made.
  int n = 0;
  for (size_t size : sizes) {
    const std::string content = pattern(size);
    const fs::path src = dir.Write("src" + std::to_string(size), content);
    for (Way way : {Way::kKernel, Way::kAppending, Way::kDigest}) {
      const std::string dst = (dir.path() / ("dst" + std::to_string(n++))).string();
      Result<File> out =
          way == Way::kAppending ? File::OpenForAppend(dst, 0600) : File::CreateExclusive(dst, 0600);
      ASSERT_TRUE(out.ok()) << out.status().message();
      Result<File> in = File::OpenRegularForRead(src.string());
      ASSERT_TRUE(in.ok());
      // Only the digest flag changes here; which route the bytes take follows from how out was
      // opened, as Way describes.
      Result<Copied> copied = CopyData(*in, *out, CopySpec{.sha256 = way == Way::kDigest});
      ASSERT_TRUE(copied.ok()) << copied.status().message();
      // The close must succeed before dst is read back by name.
      ASSERT_TRUE(out->Close().ok());
      EXPECT_EQ(copied->bytes, size) << size << " way " << static_cast<int>(way);
      EXPECT_TRUE(testing::ReadFile(dst) == content) << size << " way " << static_cast<int>(way);
      // With no digest asked for, the sha256 field stays empty.
      EXPECT_EQ(copied->sha256, way == Way::kDigest ? Sha256::Hex(content) : "") << size;
    }
  }
}

TEST(CopyDataTest, AnOffsetAndABoundTakeTheirSliceAndTheDestinationPositionMoves) {
  testing::TempDir dir;
  const std::string content = pattern(2 * kCopyBlockSize + 100);
  const fs::path src = dir.Write("src", content);
  // offset and max_bytes go into the CopySpec; from and length are the slice of content expected
  // back. For example, an offset of content.size() - 1 with a bound of 100 leaves one byte, so
  // length is 1. An offset at or past the end, or a max_bytes of 0, copies nothing, written as
  // from 0 and length 0.
  struct Case {
    uint64_t offset, max_bytes;
    size_t from, length;
  } cases[] = {
      {0, 10, 0, 10},
      {5, kCopyAll, 5, content.size() - 5},
      {kCopyBlockSize - 3, kCopyBlockSize + 6, kCopyBlockSize - 3, kCopyBlockSize + 6},
      {content.size() - 1, 100, content.size() - 1, 1},
      {content.size(), 100, 0, 0},
      {content.size() + 5000, kCopyAll, 0, 0},
      {7, 0, 0, 0},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string dst = (dir.path() / ("dst" + std::to_string(n++))).string();
    Result<File> out = File::CreateExclusive(dst, 0600);
    ASSERT_TRUE(out.ok());
    // The 5-byte prefix shows the copy writes at the destination's current position, not at its
    // start.
    ASSERT_TRUE(out->WriteAll("head:", 5).ok());
    Result<File> in = File::OpenRegularForRead(src.string());
    // The same slice is copied twice into one destination. The destination position moves past
    // each copy, so the second slice lands after the first and the file ends as head, slice,
    // slice.
    for (bool digest : {false, true}) {
      Result<Copied> copied =
          CopyData(*in, *out, CopySpec{.offset = c.offset, .max_bytes = c.max_bytes, .sha256 = digest});
      ASSERT_TRUE(copied.ok()) << copied.status().message();
      EXPECT_EQ(copied->bytes, c.length) << c.offset << "+" << c.max_bytes;
      if (digest) {
        EXPECT_EQ(copied->sha256, Sha256::Hex(content.substr(c.from, c.length)));
      }
    }
    ASSERT_TRUE(out->Close().ok());
    const std::string slice = content.substr(c.from, c.length);
    EXPECT_TRUE(testing::ReadFile(dst) == "head:" + slice + slice) << c.offset << "+" << c.max_bytes;
  }
}

TEST(CopyDataTest, ReadThroughDigestsWithoutWriting) {
  testing::TempDir dir;
  const std::string content = pattern(3 * kCopyBlockSize + 11);
  Result<File> in = File::OpenRegularForRead(dir.Write("src", content).string());
  Result<Copied> read = ReadThrough(*in, CopySpec{.sha256 = true});
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read->bytes, content.size());
  EXPECT_EQ(read->sha256, Sha256::Hex(content));
  // This read again starts at the front, though the previous call read to the end. The offset in
  // the spec sets the start, not where the last read stopped, so a bound of 3 digests the first
  // three bytes.
  read = ReadThrough(*in, CopySpec{.max_bytes = 3, .sha256 = true});
  EXPECT_EQ(read->sha256, Sha256::Hex(content.substr(0, 3)));
}

TEST(CopyDataTest, AStopEndsTheCopyBetweenBlocks) {
  testing::TempDir dir;
  Result<File> in = File::OpenRegularForRead(dir.Write("src", pattern(kCopyBlockSize + 1)).string());
  Result<File> out = File::CreateExclusive(dir.str() + "/dst", 0600);
  std::stop_source stop;
  // The stop is requested before any copy, so no block is written on either route and dst stays at
  // 0 bytes.
  stop.request_stop();
  for (bool digest : {false, true}) {
    Result<Copied> copied = CopyData(*in, *out, CopySpec{.sha256 = digest, .stop = stop.get_token()});
    EXPECT_TRUE(copied.status().Is(Status::Kind::kInterrupted)) << copied.status().message();
    EXPECT_EQ(copied.status().message(), "copy " + dir.str() + "/src to " + dir.str() + "/dst: interrupted");
  }
  EXPECT_EQ(ReadThrough(*in, CopySpec{.stop = stop.get_token()}).status().message(),
            "read " + dir.str() + "/src: interrupted");
  EXPECT_EQ(fs::file_size(dir.path() / "dst"), 0u);
}

TEST(CopyFileTest, OnlyARegularFileIsRead) {
  testing::TempDir dir;
  dir.Write("file", "data");
  fs::create_symlink(dir.path() / "file", dir.path() / "link");
  fs::create_directory(dir.path() / "folder");
  ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
  Result<File> out = File::CreateExclusive(dir.str() + "/out", 0600);
  // A link to a regular file is refused like the folder and the FIFO, and opening the FIFO must
  // return at once instead of waiting for a writer.
  for (std::string name : {"link", "folder", "fifo"}) {
    const std::string path = dir.str() + "/" + name;
    EXPECT_EQ(CopyFile(path, *out, {}).status().message(), "open " + path + ": not a regular file") << name;
  }
  EXPECT_EQ(CopyFile("/dev/zero", *out, {}).status().message(), "open /dev/zero: not a regular file");
  EXPECT_TRUE(CopyFile(dir.str() + "/missing", *out, {}).status().Is(Status::Kind::kNotFound));
  // Every earlier attempt was refused, so out ends holding exactly the four bytes of file.
  Result<Copied> copied = CopyFile(dir.str() + "/file", *out, CopySpec{.sha256 = true});
  ASSERT_TRUE(copied.ok());
  EXPECT_EQ(copied->sha256, Sha256::Hex("data"));
  ASSERT_TRUE(out->Close().ok());
  EXPECT_EQ(testing::ReadFile(dir.path() / "out"), "data");
}

// A destination that runs out of room says so, apart from a source that cannot be read.
TEST(CopyDataTest, AFullDiskIsAFailedWrite) {
  // A 64 KiB file system receives a 256 KiB source, so the write has to fail before the end.
  testing::SmallFilesystem small(64 * 1024);
  if (!small.mounted()) GTEST_SKIP() << small.reason();
  testing::TempDir dir;
  Result<File> in = File::OpenRegularForRead(dir.Write("src", pattern(256 * 1024)).string());
  for (bool digest : {false, true}) {
    const std::string dst = small.str() + (digest ? "/b" : "/a");
    Result<File> out = File::CreateExclusive(dst, 0600);
    ASSERT_TRUE(out.ok());
    bool write_failed = false;
    // write_failed lets the caller tell a failing destination apart from an unreadable source.
    Result<Copied> copied = CopyData(*in, *out, CopySpec{.sha256 = digest}, &write_failed);
    EXPECT_TRUE(write_failed);
    EXPECT_EQ(copied.status().message(), "write " + dst + ": No space left on device");
    (void)out->Close();
    fs::remove(dst);
  }
}

}  // namespace
}  // namespace gleaner::platform
