/*
 * Scans logs in one pass: Feed hands blocks to a LineSplitter whose lines reach line(), where a
 * timed line opens a record and untimed lines join the open one. Each record counts toward its
 * file and minute; ERROR and WARN records are grouped under a masked key, and a new group's first
 * record gathers the following lines as its example. Untimed lines are searched for an exception
 * type, held in pending_ until an "at " frame or the record's end files it. Calls go BeginFile,
 * Feed, EndFile per file, then Finish once.
 */
#include "inspect/log_scan.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "base/strings.h"
#include "inspect/message_mask.h"

namespace gleaner::inspect {
namespace {

constexpr size_t kTimeWindow = 48;
constexpr size_t kLevelWindow = 160;
constexpr size_t kMaxMessageLine = 1024;  // bytes of a line kept as an exception's message

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool isAlnum(char c) { return isDigit(c) || isUpper(c) || (c >= 'a' && c <= 'z'); }

int twoDigits(std::string_view s, size_t at) { return (s[at] - '0') * 10 + (s[at + 1] - '0'); }

// Whether "YYYY-MM-DD?HH:MM:SS" starts at `at`, the separator a space or "T".
bool timeAt(std::string_view s, size_t at) {
  if (at + 19 > s.size()) return false;
  // 'd' wants a digit, '?' a space or "T", any other character itself.
  static constexpr const char kShape[] = "dddd-dd-dd?dd:dd:dd";
  for (size_t i = 0; i < 19; ++i) {
    char want = kShape[i], c = s[at + i];
    if (want == 'd' ? !isDigit(c) : want == '?' ? (c != ' ' && c != 'T') : c != want) return false;
  }
  return true;
}

// Strips a leading tab or spaces.
std::string_view trimStart(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  return s.substr(i);
}

// The exception type that `line` opens with ("java.io.IOException: ..." or "Caused by: ..."),
// or empty: a dotted name of letters, digits, "_" and "$" ending in Exception, Error or Throwable,
// followed by ":" or the line's end.
std::string_view exceptionType(std::string_view line) {
  // "Exception in thread ..." gives empty: "Exception" has no dot and ends at a space, not ':';
  // "Caused by: java.io.IOException: x" gives "java.io.IOException".
  line = trimStart(line);
  for (std::string_view prefix : {"Caused by: ", "Suppressed: "}) {
    if (strings::StartsWith(line, prefix)) line = trimStart(line.substr(prefix.size()));
  }
  size_t end = 0;
  bool dot = false;
  while (end < line.size() && end < 256) {
    char c = line[end];
    if (c == '.') {
      dot = true;
    } else if (!isAlnum(c) && c != '_' && c != '$') {
      break;
    }
    ++end;
  }
  if (!dot || end == 0 || (end < line.size() && line[end] != ':')) return {};
  std::string_view type = line.substr(0, end);
  for (std::string_view suffix : {"Exception", "Error", "Throwable"}) {
    if (strings::EndsWith(type, suffix)) return type;
  }
  return {};
}

// The frame of a stack line ("\tat x.y(Z.java:1)" -> "x.y(Z.java:1)"), or empty.
std::string_view frameOf(std::string_view line) {
  line = trimStart(line);
  if (!strings::StartsWith(line, "at ")) return {};
  return line.substr(3);
}

// Times are fixed-width "YYYY-MM-DD HH:MM:SS" text, so comparing strings compares times; an empty
// time changes nothing.
void keepTimes(std::string& first, std::string& last, const std::string& time) {
  if (time.empty()) return;
  if (first.empty() || time < first) first = time;
  if (last.empty() || time > last) last = time;
}

}  // namespace

bool FindLineTime(std::string_view line, int64_t* minute, std::string* text) {
  size_t window = std::min(line.size(), kTimeWindow);
  for (size_t at = 0; at + 19 <= line.size() && at < window; ++at) {
    // A time must start on a digit not preceded by another digit, so a longer digit run is never
    // read from its middle.
    if (!isDigit(line[at]) || (at > 0 && isDigit(line[at - 1])) || !timeAt(line, at)) continue;
    int year = twoDigits(line, at) * 100 + twoDigits(line, at + 2);
    unsigned month = static_cast<unsigned>(twoDigits(line, at + 5));
    unsigned day = static_cast<unsigned>(twoDigits(line, at + 8));
    int hour = twoDigits(line, at + 11), min = twoDigits(line, at + 14);
    std::chrono::year_month_day ymd{std::chrono::year{year}, std::chrono::month{month},
                                    std::chrono::day{day}};
    if (!ymd.ok() || hour > 23 || min > 59) continue;
    *minute = std::chrono::sys_days(ymd).time_since_epoch().count() * 1440 + hour * 60 + min;
    if (text) {
      text->assign(line.substr(at, 19));
      (*text)[10] = ' ';
    }
    return true;
  }
  return false;
}

LogLevel LineLevel(std::string_view line) {
  size_t window = std::min(line.size(), kLevelWindow);
  size_t i = 0;
  while (i < window) {
    // Only upper-case runs with no letter or digit on either side count, so "[ERROR]" matches but
    // "Error", "ERRORS" and "xERROR" do not; the first known word decides, so "INFO ... ERROR" is
    // kOther.
    if (!isUpper(line[i]) || (i > 0 && isAlnum(line[i - 1]))) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < line.size() && isUpper(line[end])) ++end;
    if (end < line.size() && isAlnum(line[end])) {
      i = end;
      continue;
    }
    std::string_view word = line.substr(i, end - i);
    if (word == "ERROR" || word == "FATAL" || word == "SEVERE") return LogLevel::kError;
    if (word == "WARN" || word == "WARNING") return LogLevel::kWarning;
    if (word == "INFO" || word == "DEBUG" || word == "TRACE") return LogLevel::kOther;
    i = end;
  }
  return LogLevel::kOther;
}

// file_ points at the last entry of summary_.files; only BeginFile grows that vector, and it
// resets file_ at once.
void LogScanner::BeginFile(std::string label) {
  summary_.files.push_back(LogFile{});
  file_ = &summary_.files.back();
  file_->file = label;
  current_file_ = std::move(label);
}

void LogScanner::Feed(std::string_view block) {
  // Bytes are counted before splitting, so bytes cut from overlong lines still count.
  if (file_) file_->bytes += block.size();
  lines_.Feed(block);
}

void LogScanner::EndFile(std::string problem) {
  // Finish comes first so a last line without a feed still belongs to this file, and endRecord
  // then files any exception it left pending.
  lines_.Finish();
  endRecord();
  if (file_) file_->problem = std::move(problem);
  file_ = nullptr;
}

void LogScanner::line(std::string_view text) {
  // line() writes to the current file, so BeginFile must come before any Feed.
  ++file_->lines;
  int64_t minute = 0;
  std::string time;
  if (!FindLineTime(text, &minute, &time)) {
    // A line of the record before it: part of an example, a stack line, an exception.
    if (example_ && example_lines_ < limits_.max_example_lines &&
        example_->example.size() + text.size() < limits_.max_example_bytes) {
      example_->example += '\n';
      example_->example.append(text);
      ++example_lines_;
    }
    // Exceptions are looked for only after a timed line, so lines before a file's first record are
    // passed over.
    if (in_record_) exceptionLine(text);
    return;
  }
  endRecord();
  in_record_ = true;
  time_ = std::move(time);
  ++file_->records;
  keepTimes(file_->first, file_->last, time_);
  LogLevel level = LineLevel(text);
  auto at = minutes_.find(minute);
  // Past max_minutes no new minute is added, but minutes already kept go on counting.
  if (at == minutes_.end() && minutes_.size() < limits_.max_minutes) {
    at = minutes_.emplace(minute, MinuteCount{minute, 0, 0, 0}).first;
  }
  if (at != minutes_.end()) {
    ++at->second.records;
    if (level == LogLevel::kError) ++at->second.errors;
    if (level == LogLevel::kWarning) ++at->second.warnings;
  } else {
    ++summary_.records_outside_minutes;
  }
  // INFO and other records end here but stay open, so their untimed lines still feed exception
  // detection.
  if (level == LogLevel::kOther) return;
  (level == LogLevel::kError ? file_->errors : file_->warnings)++;
  // The group's key leaves out the time: the line before it and the rest after it, masked.
  // The time's fraction of a second (",123", ".123456") goes with it.
  size_t time_at = text.find(time_.substr(0, 10));
  size_t time_end = std::min(text.size(), time_at + 19);
  if (time_end < text.size() && (text[time_end] == ',' || text[time_end] == '.')) {
    ++time_end;
    while (time_end < text.size() && isDigit(text[time_end])) ++time_end;
  }
  // For "<time>,123 ERROR pool 7 failed" the time and ",123" go, leaving "ERROR pool # failed"
  // after masking; the level letter in front keeps an error and a warning with the same text
  // apart.
  std::string rest = std::string(text.substr(0, time_at)) + " " + std::string(text.substr(time_end));
  std::string key = MaskMessage(strings::TrimSpace(rest));
  key.insert(0, level == LogLevel::kError ? "E" : "W");
  auto found = group_index_.find(key);
  if (found == group_index_.end()) {
    // The bound blocks only new keys; records matching a kept group still count.
    if (groups_.size() >= limits_.max_groups) {
      ++summary_.ungrouped;
      return;
    }
    auto group = std::make_unique<LogGroup>();
    group->level = level;
    group->pattern = key.substr(1);
    group->example = std::string(text.substr(0, std::min(text.size(), limits_.max_example_bytes)));
    group->file = current_file_;
    // Only a new group's first record takes following lines, so each group holds one example;
    // groups_ holds unique_ptrs so this pointer survives the vector growing.
    example_ = group.get();
    example_lines_ = 1;
    found = group_index_.emplace(std::move(key), groups_.size()).first;
    groups_.push_back(std::move(group));
  }
  LogGroup& g = *groups_[found->second];
  ++g.count;
  keepTimes(g.first, g.last, time_);
}

void LogScanner::endRecord() {
  // An exception still waiting for a frame is filed with an empty top frame when its record ends.
  if (pending_) addException("");
  in_record_ = false;
  example_ = nullptr;
}

void LogScanner::exceptionLine(std::string_view text) {
  if (pending_) {
    std::string_view frame = frameOf(text);
    if (!frame.empty()) {
      addException(frame);
      return;
    }
  }
  std::string_view start = trimStart(text);
  // An "at " line after the first frame reaches here and yields no type, so only the first frame
  // counts; a later "Caused by:" line starts its own exception.
  if (start.empty() || !isAlnum(start[0])) return;
  std::string_view type = exceptionType(text);
  if (type.empty()) return;
  // A second exception line before any frame files the first one frameless.
  if (pending_) addException("");
  pending_ = true;
  pending_type_ = std::string(type);
  pending_message_ = std::string(trimStart(text).substr(0, kMaxMessageLine));
}

void LogScanner::addException(std::string_view frame) {
  // Cleared first so the over-bound return below leaves nothing pending.
  pending_ = false;
  std::string key = pending_type_ + '\n' + std::string(frame);
  auto found = exception_index_.find(key);
  if (found == exception_index_.end()) {
    if (exceptions_.size() >= limits_.max_groups) {
      ++summary_.exceptions_ungrouped;
      return;
    }
    ExceptionGroup e;
    e.type = pending_type_;
    e.top_frame = std::string(frame.substr(0, kMaxMessageLine));
    e.message = pending_message_;
    e.file = current_file_;
    found = exception_index_.emplace(std::move(key), exceptions_.size()).first;
    exceptions_.push_back(std::move(e));
  }
  ExceptionGroup& e = exceptions_[found->second];
  ++e.count;
  keepTimes(e.first, e.last, time_);
}

LogSummary LogScanner::Finish() {
  // Errors come before warnings, then more records first; stable_sort keeps first-seen order among
  // ties, and minutes come out ascending from the ordered map.
  for (auto& g : groups_) summary_.groups.push_back(std::move(*g));
  std::stable_sort(summary_.groups.begin(), summary_.groups.end(), [](const LogGroup& a, const LogGroup& b) {
    if (a.level != b.level) return a.level == LogLevel::kError;
    return a.count > b.count;
  });
  summary_.exceptions = std::move(exceptions_);
  std::stable_sort(summary_.exceptions.begin(), summary_.exceptions.end(),
                   [](const ExceptionGroup& a, const ExceptionGroup& b) { return a.count > b.count; });
  for (const auto& [minute, count] : minutes_) summary_.minutes.push_back(count);
  return std::move(summary_);
}

}  // namespace gleaner::inspect
