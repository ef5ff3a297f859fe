// Reading log files once, as a stream, into what an engineer asks of them: ERROR and WARN records
// grouped by their message with the variable parts masked (each group's count, first and last
// time, and one full example with the lines that follow it, such as a stack trace), exceptions
// grouped by type and top frame, and the records of every minute. A record starts at a line that
// carries a time ("2026-12-14 10:00:03" or with a "T"); the lines without one that follow belong
// to it. Lines, examples, groups and minutes are bounded, so memory does not grow with the logs.
// One scanner belongs to one thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "inspect/line_splitter.h"

namespace gleaner::inspect {

struct LogLimits {
  size_t max_line = 64 * 1024;    // bytes of a line that are looked at
  size_t max_groups = 500;        // message groups (and exception groups) kept
  size_t max_example_lines = 60;  // lines of an example
  size_t max_example_bytes = 16 * 1024;
  size_t max_minutes = 50000;  // distinct minutes counted (about a month)
};

enum class LogLevel { kOther, kWarning, kError };

struct LogGroup {
  LogLevel level = LogLevel::kError;
  std::string pattern;  // the masked message
  int64_t count = 0;
  std::string first;  // times as "YYYY-MM-DD HH:MM:SS"
  std::string last;
  std::string example;  // the first record of the group with its following lines
  std::string file;     // the file that holds the example
};

struct ExceptionGroup {
  std::string type;       // "java.net.ConnectException"
  std::string top_frame;  // "java.base/sun.nio.ch.Net.connect0(Native Method)"; empty when none
  int64_t count = 0;
  std::string first;
  std::string last;
  std::string message;  // the first occurrence's line
  std::string file;
};

struct MinuteCount {
  int64_t minute = 0;  // minutes since 1970-01-01 00:00 in the logs' own clock
  int64_t records = 0;
  int64_t errors = 0;
  int64_t warnings = 0;
};

struct LogFile {
  std::string file;  // the entry's label
  uint64_t bytes = 0;
  int64_t lines = 0;
  int64_t records = 0;
  int64_t errors = 0;
  int64_t warnings = 0;
  std::string first;
  std::string last;
  std::string problem;  // a read failure or a bound that cut it; empty when read whole
};

struct LogSummary {
  std::vector<LogFile> files;
  std::vector<LogGroup> groups;            // most records first
  int64_t ungrouped = 0;                   // ERROR/WARN records beyond the group bound
  std::vector<ExceptionGroup> exceptions;  // most occurrences first
  int64_t exceptions_ungrouped = 0;
  std::vector<MinuteCount> minutes;  // by minute
  int64_t records_outside_minutes = 0;
};

// The minutes since 1970 and the "YYYY-MM-DD HH:MM:SS" text of a time near the start of `line`
// (within its first 48 bytes); false when there is none.
bool FindLineTime(std::string_view line, int64_t* minute, std::string* text);

// The level of a record's first line: the first level word (ERROR, FATAL, SEVERE: error; WARN,
// WARNING: warning; INFO, DEBUG, TRACE: other) among its first 160 bytes.
LogLevel LineLevel(std::string_view line);

class LogScanner {
 public:
  explicit LogScanner(const LogLimits& limits = {})
      : limits_(limits), lines_(limits.max_line, [this](std::string_view l) { line(l); }) {}
  LogScanner(const LogScanner&) = delete;
  LogScanner& operator=(const LogScanner&) = delete;

  // Starts the file `label`; the bytes of it follow through Feed.
  void BeginFile(std::string label);
  void Feed(std::string_view block);
  // Ends the current file: `problem` tells why it was not read whole (empty when it was).
  void EndFile(std::string problem);
  // Everything read, sorted. The scanner is spent afterwards.
  LogSummary Finish();

 private:
  void line(std::string_view text);
  void endRecord();
  void exceptionLine(std::string_view text);
  void addException(std::string_view frame);

  LogLimits limits_;
  LogSummary summary_;
  LineSplitter lines_;
  // The record being read.
  bool in_record_ = false;
  std::string time_;
  LogGroup* example_ = nullptr;  // the group whose example is being taken
  size_t example_lines_ = 0;
  std::unordered_map<std::string, size_t> group_index_;
  std::unordered_map<std::string, size_t> exception_index_;
  std::map<int64_t, MinuteCount> minutes_;
  std::vector<std::unique_ptr<LogGroup>> groups_;
  std::vector<ExceptionGroup> exceptions_;
  // An exception line waiting for its top frame (the next "at " line).
  bool pending_ = false;
  std::string pending_type_;
  std::string pending_message_;
  std::string current_file_;
  LogFile* file_ = nullptr;
};

}  // namespace gleaner::inspect
