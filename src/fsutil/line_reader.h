// LineReader: reads an open file line by line with bounds on the length of a line and on the
// bytes read in all, holding at most one block of the file and one line in memory whatever the
// file holds. A line longer than its bound is read past and reported, never kept, so the lines
// after it are still read; the byte bound stops the reading of a file too large to be what it
// claims to be. One reader belongs to one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/status.h"
#include "platform/files.h"

namespace gleaner::fsutil {

class LineReader {
 public:
  enum class Next {
    kLine,     // a line of at most max_line bytes
    kTooLong,  // a longer line, passed over
    kEnd,      // the end of the file
    kLimit,    // max_bytes were read before the end of the file; the rest is not read
  };

  // Reads `file` from its current position: lines longer than `max_line` bytes (without the line
  // feed) are passed over, and no more than `max_bytes` bytes are read.
  LineReader(platform::File file, size_t max_line, uint64_t max_bytes);

  // The next line in *line, without its line feed and a carriage return before it. A last line
  // without a line feed counts when it is not empty. Every other outcome leaves *line empty; a
  // line cut by the byte bound is dropped. Error: the file's read error ("read <path>: <reason>").
  Result<Next> Read(std::string* line);

 private:
  // Refills the block; false at the end of the file or at the byte bound.
  Result<bool> fill();

  platform::File file_;
  size_t max_line_;
  uint64_t max_bytes_;
  uint64_t read_ = 0;  // bytes read from the file so far
  std::vector<char> block_;
  size_t pos_ = 0;
  size_t len_ = 0;
  bool eof_ = false;
  bool limited_ = false;
};

}  // namespace gleaner::fsutil
