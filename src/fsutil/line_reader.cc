#include "fsutil/line_reader.h"

#include <algorithm>
#include <cstring>

namespace gleaner::fsutil {
namespace {
constexpr size_t kBlock = 64 * 1024;
}  // namespace

LineReader::LineReader(platform::File file, size_t max_line, uint64_t max_bytes)
    : file_(std::move(file)), max_line_(max_line), max_bytes_(max_bytes), block_(kBlock) {}

Result<bool> LineReader::fill() {
  if (eof_ || limited_) return false;
  // At the bound one more byte is asked for, only to tell the end of the file from more bytes.
  size_t want =
      read_ < max_bytes_ ? static_cast<size_t>(std::min<uint64_t>(block_.size(), max_bytes_ - read_)) : 1;
  auto n = file_.Read(block_.data(), want);
  if (!n.ok()) return n.status();
  pos_ = 0;
  len_ = *n;
  if (len_ == 0) {
    eof_ = true;
    return false;
  }
  if (read_ >= max_bytes_) {
    limited_ = true;
    len_ = 0;
    return false;
  }
  read_ += len_;
  return true;
}

Result<LineReader::Next> LineReader::Read(std::string* line) {
  line->clear();
  bool too_long = false;
  bool any = false;  // bytes of this line seen, line feed included
  bool ended = false;
  while (!ended) {
    if (pos_ == len_) {
      auto more = fill();
      if (!more.ok()) return more.status();
      if (!*more) break;
    }
    const char* begin = block_.data() + pos_;
    const char* lf = static_cast<const char*>(std::memchr(begin, '\n', len_ - pos_));
    size_t take = lf ? static_cast<size_t>(lf - begin) : len_ - pos_;
    any = true;
    // One byte beyond the bound may be the carriage return before the line feed.
    if (!too_long && line->size() + take > max_line_ + 1) {
      too_long = true;
      line->clear();
    }
    if (!too_long) line->append(begin, take);
    pos_ += take;
    if (lf) {
      ++pos_;
      ended = true;
    }
  }
  if (!ended && limited_) {
    line->clear();
    return Next::kLimit;
  }
  if (!any) return Next::kEnd;
  if (!too_long && !line->empty() && line->back() == '\r') line->pop_back();
  if (too_long || line->size() > max_line_) {
    line->clear();
    return Next::kTooLong;
  }
  return Next::kLine;
}

}  // namespace gleaner::fsutil
