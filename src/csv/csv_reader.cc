/*
 * Implements CsvReader's buffered parsing: Read calls parseRecord on the unconsumed bytes [start_,
 * end_), and when parseRecord needs more data, fill compacts the buffer and reads another block,
 * until a record, the end of input or an error comes. Field views point into buf_, or into
 * scratch_ for fields that had to be unescaped, so they hold only until the next parse. Errors are
 * kept in error_ through fail, prefixed with the input's name, and every later Read returns them.
 * A reader made by FromText starts at end of input, so Read never calls fill for it.
 */
#include "csv/csv_reader.h"

#include <algorithm>
#include <cstring>

namespace gleaner::csv {
namespace {

// Input is read in blocks of this size; the buffer grows beyond it only for a record that does
// not fit, up to the reader's bound.
constexpr size_t kBlock = 64 * 1024;

// Characters that end an unquoted stretch of a field.
struct Stops {
  // Indexed by byte value; every other byte, including '\r', continues the field.
  bool stop[256] = {};
  constexpr Stops() {
    stop[static_cast<unsigned char>(',')] = true;
    stop[static_cast<unsigned char>('\n')] = true;
    stop[static_cast<unsigned char>('"')] = true;
  }
};
constexpr Stops kStops;

// Used to advance line numbers over line feeds inside quoted fields.
int64_t countLines(std::string_view text) { return std::count(text.begin(), text.end(), '\n'); }

}  // namespace

CsvReader::CsvReader(std::optional<platform::File> file, std::string name, size_t max_record_bytes)
    : file_(std::move(file)), name_(std::move(name)), max_record_bytes_(max_record_bytes) {}

Result<CsvReader> CsvReader::Open(const std::string& path, size_t max_record_bytes) {
  auto file = platform::File::OpenForRead(path);
  if (!file.ok()) return file.status();
  return CsvReader(std::move(file).value(), path, max_record_bytes);
}

CsvReader CsvReader::FromText(std::string text, std::string name, size_t max_record_bytes) {
  CsvReader r(std::nullopt, std::move(name), max_record_bytes);
  r.buf_ = std::move(text);
  // All input is already in buf_, so no read is ever needed.
  r.end_ = r.buf_.size();
  r.eof_ = true;
  return r;
}

Status CsvReader::fail(const Status& s) {
  error_ = s.Wrap(name_);
  return error_;
}

Status CsvReader::parseError(int64_t line, std::string_view what) {
  return fail(Status::Errorf("parse error on line {}: {}", line, what));
}

Status CsvReader::fill() {
  // Reached only when the pending record did not fit; with bound 1 MiB and 1 MiB + 1 bytes pending
  // the record is too long. line_ is that record's line, since blank lines before it were
  // consumed.
  if (end_ - start_ > max_record_bytes_) {
    return fail(Status::Errorf("record on line {} is longer than {} bytes", line_, max_record_bytes_));
  }
  // Moving the pending bytes to the front means the buffer grows only for the record itself, never
  // for consumed input.
  if (start_ > 0) {
    std::memmove(buf_.data(), buf_.data() + start_, end_ - start_);
    end_ -= start_;
    start_ = 0;
  }
  // Keeps at least one block of free space behind the data; the buffer is never shrunk.
  if (buf_.size() < end_ + kBlock) buf_.resize(end_ + kBlock);
  auto n = file_->Read(buf_.data() + end_, buf_.size() - end_);
  if (!n.ok()) return fail(n.status());
  // A zero-byte read marks the end; the next parse then decides whether a partial record is
  // complete or an error.
  if (*n == 0) eof_ = true;
  end_ += *n;
  return Status::Ok();
}

Result<bool> CsvReader::Read() {
  if (!error_.ok()) return error_;
  for (;;) {
    switch (parseRecord()) {
      case Parse::kRecord:
        return true;
      case Parse::kError:
        return error_;
      case Parse::kNeedMore:
        if (eof_) return false;  // only empty lines were left
        // fill has stored its error in error_, so later Reads return it again.
        if (Status s = fill(); !s.ok()) return s;
        break;
    }
  }
}

// Parses the record at start_. kNeedMore when the buffered data ends inside it (nothing is
// consumed then, and the record is parsed again from its start once more data is there).
CsvReader::Parse CsvReader::parseRecord() {
  const char* data = buf_.data();
  size_t pos = start_;
  int64_t line = line_;
  // Empty lines between records are skipped.
  for (;;) {
    if (pos < end_ && data[pos] == '\n') {
      ++pos;
      ++line;
    } else if (pos + 1 < end_ && data[pos] == '\r' && data[pos + 1] == '\n') {
      pos += 2;
      ++line;
    } else {
      break;
    }
  }
  // Blank lines skipped so far are consumed even on kNeedMore, so they are not scanned again. A
  // lone '\r' before the end of input waits for the next byte, which tells an empty "\r\n" line
  // from a field that begins with '\r'.
  if (pos == end_ || (pos + 1 == end_ && data[pos] == '\r' && !eof_)) {
    start_ = pos;
    line_ = line;
    return Parse::kNeedMore;
  }
  const int64_t first_line = line;
  const size_t record_start = pos;
  spans_.clear();
  scratch_.clear();
  bool record_done = false;
  while (!record_done) {
    // A field starting at the end of data, as after a trailing comma at end of input, is an empty
    // unquoted field.
    if (pos == end_ || data[pos] != '"') {
      // Unquoted: up to the next comma or line end; a quote inside is an error.
      size_t from = pos;
      while (pos < end_ && !kStops.stop[static_cast<unsigned char>(data[pos])]) ++pos;
      // The field may go on in the next block; the whole record is parsed again from
      // record_start's position.
      if (pos == end_ && !eof_) return Parse::kNeedMore;
      if (pos < end_ && data[pos] == '"') {
        parseError(line, "bare \" in non-quoted field");
        return Parse::kError;
      }
      size_t to = pos;
      if (pos == end_ || data[pos] == '\n') {
        // A '\r' is dropped only before the line feed or the end of input; one before a comma
        // stays in the field.
        if (to > from && data[to - 1] == '\r') --to;
        record_done = true;
        // At end of input there is no line feed to count.
        if (pos < end_) ++line;
      }
      // Offsets, not pointers: scratch_ may reallocate while later fields are unescaped.
      spans_.push_back({false, from, to - from});
      // Steps over the comma or the line feed that ended the field.
      if (pos < end_) ++pos;
      continue;
    }
    // Quoted: up to the closing quote; doubled quotes and "\r\n" are unescaped into scratch_.
    size_t from = ++pos;
    bool unescape = false;
    size_t close;
    for (;;) {
      const void* q = std::memchr(data + pos, '"', end_ - pos);
      if (q == nullptr) {
        if (!eof_) return Parse::kNeedMore;
        parseError(line, "extraneous or missing \" in quoted field");
        return Parse::kError;
      }
      size_t at = static_cast<size_t>(static_cast<const char*>(q) - data);
      // A doubled quote is content: both are skipped and the search goes on. A quote that is the
      // last buffered byte counts as closing, and the check after it asks for more data.
      if (at + 1 < end_ && data[at + 1] == '"') {
        unescape = true;
        pos = at + 2;
        continue;
      }
      close = at;
      break;
    }
    std::string_view content(data + from, close - from);
    // Counting line feeds inside quotes keeps the line numbers of later records and errors right.
    int64_t inner_lines = countLines(content);
    line += inner_lines;
    // Copied into scratch_ only when the text differs from the bytes: "a""b" becomes a"b, and
    // "\r\n" inside quotes becomes "\n".
    if (unescape || (inner_lines > 0 && content.find("\r\n") != std::string_view::npos)) {
      size_t offset = scratch_.size();
      for (size_t i = 0; i < content.size(); ++i) {
        if (content[i] == '"') ++i;  // the first of a doubled pair
        if (content[i] == '\r' && i + 1 < content.size() && content[i + 1] == '\n') continue;
        scratch_.push_back(content[i]);
      }
      spans_.push_back({true, offset, scratch_.size() - offset});
    } else {
      spans_.push_back({false, from, content.size()});
    }
    // After a closing quote only a comma, a line end or the end of input may follow.
    pos = close + 1;
    if (pos == end_) {
      if (!eof_) return Parse::kNeedMore;
      record_done = true;
    } else if (data[pos] == ',') {
      ++pos;
    } else if (data[pos] == '\n') {
      ++pos;
      ++line;
      record_done = true;
    } else if (data[pos] == '\r' && pos + 1 == end_ && !eof_) {
      return Parse::kNeedMore;
    } else if (data[pos] == '\r' && pos + 1 < end_ && data[pos + 1] == '\n') {
      pos += 2;
      ++line;
      record_done = true;
    } else {
      parseError(line, "extraneous or missing \" in quoted field");
      return Parse::kError;
    }
  }

  // Checked again on the parsed record, so a record that fits inside one 64 KiB block still obeys
  // a smaller bound, such as 200 bytes against 100.
  if (pos - record_start > max_record_bytes_) {
    fail(Status::Errorf("record on line {} is longer than {} bytes", first_line, max_record_bytes_));
    return Parse::kError;
  }
  // The first record fixes the count; every record has at least one field, so this is set only
  // once.
  if (want_fields_ == 0) want_fields_ = spans_.size();
  if (spans_.size() != want_fields_) {
    fail(Status::Errorf("record on line {}: wrong number of fields ({}, want {})", first_line, spans_.size(),
                        want_fields_));
    return Parse::kError;
  }
  fields_.clear();
  for (const Span& s : spans_) {
    // Views are made only now, when scratch_ no longer grows and cannot move.
    fields_.emplace_back((s.scratch ? scratch_.data() : data) + s.offset, s.size);
  }
  record_line_ = first_line;
  // Consumes the record; line_ becomes the line after it.
  start_ = pos;
  line_ = line;
  return Parse::kRecord;
}

}  // namespace gleaner::csv
