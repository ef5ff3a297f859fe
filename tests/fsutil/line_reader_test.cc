/*
 * Tests LineReader, which returns one outcome per Read call on an opened file. An outcome is a
 * kept line, a line longer than max_line that is passed over, the end of the file, or reaching the
 * max_bytes bound. A trailing carriage return is dropped, and the last line needs no line feed to
 * be returned.
 */
#include "fsutil/line_reader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/strings.h"
#include "testing/temp_dir.h"

namespace gleaner::fsutil {
namespace {

namespace fs = std::filesystem;
using Next = LineReader::Next;

// Every outcome of a file, as "line:<text>", "long", "limit"; reading stops at kEnd or kLimit.
std::vector<std::string> readAll(const fs::path& path, size_t max_line, uint64_t max_bytes) {
  auto file = platform::File::OpenRegularForRead(path.string());
  // A file that can't be opened gives its error message as the only outcome.
  if (!file.ok()) return {file.status().message()};
  LineReader in(std::move(*file), max_line, max_bytes);
  std::vector<std::string> got;
  std::string line;
  while (true) {
    auto next = in.Read(&line);
    if (!next.ok()) return {next.status().message()};
    if (*next == Next::kEnd) break;
    if (*next == Next::kLimit) {
      got.push_back("limit");
      break;
    }
    got.push_back(*next == Next::kLine ? "line:" + line : "long");
  }
  return got;
}

// "abcde\r\n" is kept with a bound of 5 because the bound counts the text without its line end.
// "a\nbb\n" uses exactly 5 bytes, so the end comes with no limit. With 4 bytes the feed after bb
// falls outside the budget, so bb is not returned and limit follows.
TEST(LineReaderTest, Cases) {
  struct Case {
    const char* name;
    std::string content;
    size_t max_line;
    uint64_t max_bytes;
    std::vector<std::string> want;
  } cases[] = {
      {"lines", "a\nb\r\n\nlast", 5, 100, {"line:a", "line:b", "line:", "line:last"}},
      {"empty file", "", 5, 100, {}},
      {"final line feed", "a\n", 5, 100, {"line:a"}},
      {"line at the bound", "abcde\r\nx\n", 5, 100, {"line:abcde", "line:x"}},
      {"longer lines passed over",
       "abcdef\nxy\nabcdef\r\n123456",
       5,
       100,
       {"long", "line:xy", "long", "long"}},
      {"bytes up to the bound", "a\nbb\n", 5, 5, {"line:a", "line:bb"}},
      {"bytes beyond the bound", "a\nbb\ncc\n", 5, 5, {"line:a", "line:bb", "limit"}},
      {"line cut by the bound", "a\nbb\n", 5, 4, {"line:a", "limit"}},
  };
  testing::TempDir dir;
  for (const auto& c : cases) {
    fs::path p = dir.Write(c.name, c.content);
    EXPECT_EQ(readAll(p, c.max_line, c.max_bytes), c.want) << c.name;
  }
}

// A line far beyond a block is passed over without being kept, and the lines after it are read.
TEST(LineReaderTest, HugeLineBetweenLines) {
  testing::TempDir dir;
  fs::path p = dir.Write("f", "first\n");
  // Without a line feed in 16 MiB, the reader must pass over far more than one block before it
  // finds the next line.
  fs::resize_file(p, fs::file_size(p) + (16 << 20));  // sparse: 16 MiB of zero bytes, no line feed
  std::ofstream(p, std::ios::binary | std::ios::app) << "\nnext\n";
  EXPECT_EQ(readAll(p, 64 * 1024, uint64_t{1} << 30),
            (std::vector<std::string>{"line:first", "long", "line:next"}));
  // A 1 MiB byte bound is reached inside the run of zeros, so limit is reported instead of long.
  EXPECT_EQ(readAll(p, 64 * 1024, 1 << 20), (std::vector<std::string>{"line:first", "limit"}));
}

}  // namespace
}  // namespace gleaner::fsutil
