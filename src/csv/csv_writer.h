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
#include "platform/atomic_file.h"

namespace gleaner::csv {

// Whether a field must be enclosed in double quotes.
bool CsvFieldNeedsQuotes(std::string_view field);
// Appends one field (quoted when needed) to `line`.
void AppendCsvField(std::string* line, std::string_view field);
// Appends one text field (a name, never a number) to `line`, marked first so that a spreadsheet
// shows it as text (csv/spreadsheet_text.h), then quoted when needed.
void AppendCsvTextField(std::string* line, std::string_view text);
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
// Reads what FormatRFC3339 writes (a fraction of up to nine digits is optional). Error:
// "time <text> is not in the form 2006-01-02T15:04:05Z".
Result<std::chrono::system_clock::time_point> ParseRFC3339(std::string_view text);

// A CSV file written record by record through a buffer into a temporary file in the target's
// folder, which Close renames onto the target: a reader never sees a part of the file, and a
// file that fails leaves the target as it was. Errors stick: once a write fails, every later
// call returns that error.
class CsvWriter {
 public:
  CsvWriter() = default;
  // Without a successful Close the temporary file is removed.
  ~CsvWriter() = default;
  CsvWriter(const CsvWriter&) = delete;
  CsvWriter& operator=(const CsvWriter&) = delete;

  // Starts the file that Close will put at `path` (mode 0600). A link at the path is replaced by
  // the rename, never written through: a folder someone else filled cannot send the writing to
  // another file. Returns the create error.
  Status Open(const std::string& path);
  // Appends one record. Returns the write error (also one left from Open).
  Status Write(const std::vector<std::string>& fields);
  // Builds a record field by field (no copies of the fields), then writes it with EndRecord,
  // which returns the write error as Write does.
  void Field(std::string_view field);
  // A text field (a name, never a number): marked as AppendCsvTextField does.
  void TextField(std::string_view text);
  // Adds fields encoded already: one or more fields as AppendCsvField writes them, joined by
  // commas. For fields that repeat from record to record, encoded once.
  void EncodedFields(std::string_view encoded);
  Status EndRecord();
  // Writes what is buffered and renames the file into place. Returns the first error of the
  // file's life; then no file is left behind.
  Status Close();

 private:
  Status flush();

  std::optional<platform::AtomicFile> file_;
  std::string path_;
  std::string buffer_;
  bool record_started_ = false;
  Status error_;
};

}  // namespace gleaner::csv
