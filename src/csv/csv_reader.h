// Reading CSV files of the report's dialect, record by record (RFC 4180): fields separated by
// commas, records ended by a line feed (a carriage return before it is dropped), a field in
// double quotes may hold commas, line breaks and doubled quotes. Every record must have as many
// fields as the first one; empty lines are skipped. The input is read through a buffer, and a
// record longer than the reader's bound is an error, so no input makes the reader allocate
// without limit. A CsvReader is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "platform/files.h"

namespace gleaner::csv {

// The longest record a reader accepts by default: the consolidated CSV's rows are a few hundred
// bytes, a thread name or stack hash never comes near this.
inline constexpr size_t kMaxCsvRecordBytes = 1 << 20;

class CsvReader {
 public:
  // Opens `path` for reading. Error: the open error ("open <path>: <reason>").
  static Result<CsvReader> Open(const std::string& path, size_t max_record_bytes = kMaxCsvRecordBytes);
  // A reader of `text` held in memory (named `name` in errors).
  static CsvReader FromText(std::string text, std::string name = "text",
                            size_t max_record_bytes = kMaxCsvRecordBytes);

  CsvReader(CsvReader&&) noexcept = default;
  CsvReader& operator=(CsvReader&&) noexcept = default;

  // Reads the next record. Returns true when one was read (see fields()), false at the end of
  // the input. Errors name the input and the line: "<name>: record on line N: wrong number of
  // fields (F, want W)", "<name>: parse error on line N: bare \" in non-quoted field",
  // "<name>: parse error on line N: extraneous or missing \" in quoted field", "<name>: record
  // on line N is longer than B bytes", or the read error. After an error every call fails again.
  Result<bool> Read();

  // The fields of the record last read; the views stay valid until the next Read.
  const std::vector<std::string_view>& fields() const { return fields_; }
  // The line on which the record last read begins (1 for the first line of the input).
  int64_t line() const { return record_line_; }

 private:
  CsvReader(std::optional<platform::File> file, std::string name, size_t max_record_bytes);

  enum class Parse { kRecord, kNeedMore, kError };
  // Parses one record from the start of the buffered data.
  Parse parseRecord();
  // Reads more input behind the buffered data. Error: the read error or an oversize record.
  Status fill();
  Status fail(const Status& s);
  Status parseError(int64_t line, std::string_view what);

  std::optional<platform::File> file_;
  std::string name_;
  size_t max_record_bytes_;
  std::string buf_;  // input; [start_, end_) not yet consumed
  size_t start_ = 0;
  size_t end_ = 0;
  bool eof_ = false;
  int64_t line_ = 1;         // the line at start_
  int64_t record_line_ = 0;  // the line of the record last read
  size_t want_fields_ = 0;   // set by the first record
  Status error_;

  // A field of the record being parsed: in the buffer, or unquoted into scratch_.
  struct Span {
    bool scratch;
    size_t offset;
    size_t size;
  };
  std::vector<Span> spans_;
  std::string scratch_;
  std::vector<std::string_view> fields_;
};

}  // namespace gleaner::csv
