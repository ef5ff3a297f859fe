// Writing CSV files in the form the report files use: fields separated by commas, lines ended by
// a single line feed, a field quoted only when it holds a comma, a double quote, a carriage return
// or a line feed, begins with white space, or is exactly "\.", with inner quotes doubled. Also the
// text forms of the values the report writes: shortest round-trip numbers and RFC 3339 times.
// A CsvWriter is used by one thread; the free functions are pure and thread-safe.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "platform/files.h"

namespace gleaner::csv {

// Whether a field must be enclosed in double quotes.
bool CsvFieldNeedsQuotes(std::string_view field);
// Appends one field (quoted when needed) to `line`.
void AppendCsvField(std::string* line, std::string_view field);
// Appends one record (fields joined by commas, quoted when needed, and a line feed) to `line`.
void AppendCsvRecord(std::string* line, const std::vector<std::string>& fields);
// One record: the fields joined by commas, quoted when needed, and a line feed.
std::string CsvLine(const std::vector<std::string>& fields);

// The shortest text that reads back to `value`: plain decimal when the decimal exponent lies in
// -4..5 (100, 12.5, 0.0001), otherwise exponent form with a capital E, a sign and at least two
// exponent digits (5E-05, 1.2E+06); NaN, +Inf and -Inf for the special values.
std::string FormatFloat(double value);
// RFC 3339 with the UTC designator, fraction only when not a whole second
// (2021-06-01T10:15:00Z, 2021-06-01T10:15:00.5Z).
std::string FormatRFC3339(std::chrono::system_clock::time_point t);

// A file written through a 4096-byte buffer, record by record. Errors stick: once a write fails,
// every later call returns that error.
class CsvWriter {
 public:
  CsvWriter() = default;
  ~CsvWriter();
  CsvWriter(const CsvWriter&) = delete;
  CsvWriter& operator=(const CsvWriter&) = delete;

  // Creates `path` afresh (mode 0600 whatever the umask). A file or link at the path is replaced,
  // never written into or through: a folder someone else filled cannot send the writing to
  // another file. Returns the open error.
  Status Open(const std::string& path);
  // Appends one record. Returns the write error (also one left from Open).
  Status Write(const std::vector<std::string>& fields);
  // Builds a record field by field (no copies of the fields), then writes it with EndRecord,
  // which returns the write error as Write does.
  void Field(std::string_view field);
  Status EndRecord();
  // Flushes and closes. Returns the first error of the file's life.
  Status Close();

 private:
  // Writes out the buffered records; the error sticks.
  void flush();

  std::optional<platform::File> file_;
  std::string path_;
  std::string line_;
  bool record_started_ = false;
  std::string buffer_;  // records not yet written
  Status error_;
};

}  // namespace gleaner::csv
