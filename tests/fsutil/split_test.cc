/*
 * Tests splitFile, which copies a file into numbered chunk files of at most the given size beside
 * it. It returns their names in a SplitResult and leaves the source unchanged. A file smaller than
 * one chunk is left whole, with no chunks. Names come from ChunkName, zero-padded to three digits.
 * On failure the result keeps the chunks already written, and no existing file is replaced.
 */
#include "fsutil/split.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/file_copy.h"
#include "testing/temp_dir.h"

namespace gleaner::fsutil {
namespace {

using testing::ReadFile;

// Bytes vary with position, so a chunk copied from the wrong offset or joined in the wrong order
// would not match the content.
std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 13) % 26);
  return s;
}

TEST(SplitTest, ChunkSizes) {
  struct Case {
    size_t size;
    int64_t chunk;
    std::vector<size_t> chunk_sizes;  // empty: left whole
  };
  const Case kCases[] = {
      {1200, 500, {500, 500, 200}}, {500, 500, {500}}, {499, 500, {}},
      {1000, 500, {500, 500}},      {0, 500, {}},      {3, 1, {1, 1, 1}},
  };
  // 1200 bytes in chunks of 500 give 500, 500 and the 200 left over. A file of exactly 500 still
  // gets one chunk, while 499 and 0 bytes are left whole.
  for (const Case& c : kCases) {
    testing::TempDir dir;
    const std::string content = pattern(c.size);
    const std::string path = dir.Write("a.zip", content).string();
    SplitResult r = splitFile(path, c.chunk);
    ASSERT_TRUE(r.status.ok()) << r.status.message();
    ASSERT_EQ(r.chunks.size(), c.chunk_sizes.size()) << c.size << "/" << c.chunk;
    std::string joined;
    for (size_t i = 0; i < r.chunks.size(); ++i) {
      EXPECT_EQ(r.chunks[i], ChunkName(path, static_cast<int64_t>(i)));
      std::string part = ReadFile(r.chunks[i]);
      EXPECT_EQ(part.size(), c.chunk_sizes[i]);
      joined += part;
    }
    // With no chunks there is nothing to join; the source is still checked below.
    if (!r.chunks.empty()) {
      EXPECT_EQ(joined, content);
    }
    EXPECT_EQ(ReadFile(path), content) << "the source is never changed";
  }
}

TEST(SplitTest, ChunkNamesHaveAtLeastThreeDigits) {
  EXPECT_EQ(ChunkName("d/a.zip", 0), "d/a.zip_chunk000");
  EXPECT_EQ(ChunkName("d/a.zip", 42), "d/a.zip_chunk042");
  EXPECT_EQ(ChunkName("d/a.zip", 1000), "d/a.zip_chunk1000");
}

TEST(SplitTest, CleansThePathAndCopiesChunksLargerThanTheBuffer) {
  testing::TempDir dir;
  // The chunks hold a block plus 1000 bytes each, so the first two are larger than one copy block
  // and the third holds the remaining 10345 bytes.
  const size_t size = platform::kCopyBlockSize * 2 + 12345;
  const std::string content = pattern(size);
  dir.Write("big.zip", content);
  SplitResult r = splitFile(dir.str() + "//./big.zip", static_cast<int64_t>(platform::kCopyBlockSize + 1000));
  ASSERT_TRUE(r.status.ok()) << r.status.message();
  ASSERT_EQ(r.chunks.size(), 3u);
  // The doubled slash and ./ are cleaned out of the chunk names.
  EXPECT_EQ(r.chunks[0], dir.str() + "/big.zip_chunk000");
  EXPECT_EQ(ReadFile(r.chunks[0]) + ReadFile(r.chunks[1]) + ReadFile(r.chunks[2]), content);
}

TEST(SplitTest, Failures) {
  testing::TempDir dir;
  SplitResult missing = splitFile(dir.str() + "/missing.zip", 10);
  EXPECT_FALSE(missing.status.ok());
  EXPECT_TRUE(missing.chunks.empty());

  // A folder in the way of the second chunk stops the split after the first.
  const std::string path = dir.Write("a.zip", pattern(30)).string();
  // A folder at the second chunk's name makes its creation fail, and the third chunk is never
  // attempted.
  std::filesystem::create_directory(ChunkName(path, 1));
  SplitResult r = splitFile(path, 10);
  EXPECT_FALSE(r.status.ok());
  EXPECT_EQ(r.chunks, std::vector<std::string>{ChunkName(path, 0)});
  EXPECT_FALSE(std::filesystem::exists(ChunkName(path, 2)));

  // A file at a chunk's name (another bundle's) is never replaced.
  std::filesystem::remove(ChunkName(path, 0));
  std::filesystem::remove(ChunkName(path, 1));
  // This is the name ChunkName gives the second chunk; creating that chunk must fail rather than
  // overwrite this file.
  dir.Write("a.zip_chunk001", "another bundle's chunk");
  r = splitFile(path, 10);
  EXPECT_EQ(r.status.message(), "create " + ChunkName(path, 1) + ": File exists");
  EXPECT_EQ(ReadFile(ChunkName(path, 1)), "another bundle's chunk");
  EXPECT_EQ(r.chunks, std::vector<std::string>{ChunkName(path, 0)});
}

}  // namespace
}  // namespace gleaner::fsutil
