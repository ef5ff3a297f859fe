/*
 * Encodes fields and values as CSV text and writes CSV files. The free functions build quoted
 * fields, records, numbers and RFC 3339 times; CsvWriter gathers fields in buffer_ and hands
 * blocks of at least 64 KiB to an AtomicFile that Close commits. A caller opens, writes records
 * with Write or with Field, TextField and EncodedFields followed by EndRecord, then closes. error_
 * keeps the first failure: from then on records are dropped and the file is let go, and after
 * Close it holds a "file closed" error so no later call writes.
 */
#include "csv/csv_writer.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstring>

#include "csv/spreadsheet_text.h"

namespace gleaner::csv {
namespace {

// Decodes the first UTF-8 character of `text` (U+FFFD when it is not valid).
char32_t firstRune(std::string_view text) {
  // Bytes are read as unsigned so the comparisons with 0x80 and above work; the caller passes
  // non-empty text only.
  auto b = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char c = b(0);
  if (c < 0x80) return c;
  // The lead byte gives the length: 0xC0 and up two bytes, 0xE0 three, 0xF0 four; a continuation
  // byte (0x80 to 0xBF) as lead gives 0.
  size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
  if (n == 0 || text.size() < n) return 0xFFFD;
  // 0x7F >> n keeps the lead's payload bits: 0x1F for two bytes. For "é" (C3 A9): 0xC3 & 0x1F = 3,
  // then (3 << 6) | (0xA9 & 0x3F) = 0xE9.
  char32_t r = c & (0x7F >> n);
  for (size_t i = 1; i < n; ++i) {
    if ((b(i) & 0xC0) != 0x80) return 0xFFFD;
    r = (r << 6) | (b(i) & 0x3F);
  }
  return r;
}

// White space as Unicode defines it (the Latin-1 and the wider ranges).
bool isSpace(char32_t r) {
  switch (r) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

}  // namespace

bool CsvFieldNeedsQuotes(std::string_view field) {
  // An empty field is written bare, as nothing between commas.
  if (field.empty()) return false;
  if (field == "\\.") return true;
  if (field.find_first_of(",\"\r\n") != std::string_view::npos) return true;
  // Only the first character is checked: " a" is quoted, "a b" stays bare; invalid UTF-8 gives
  // U+FFFD, which is not space.
  return isSpace(firstRune(field));
}

void AppendCsvField(std::string* line, std::string_view field) {
  if (!CsvFieldNeedsQuotes(field)) {
    line->append(field);
    return;
  }
  line->push_back('"');
  for (char c : field) {
    // Each inner quote is doubled: a"b is written "a""b".
    if (c == '"') line->push_back('"');
    line->push_back(c);
  }
  line->push_back('"');
}

void AppendCsvTextField(std::string* line, std::string_view text) {
  // The mark is added before quoting, so the marked text goes through the same quoting rules.
  if (!SpreadsheetTextNeedsMark(text)) {
    AppendCsvField(line, text);
    return;
  }
  AppendCsvField(line, MarkSpreadsheetText(text));
}

// An empty vector gives a lone line feed.
void AppendCsvRecord(std::string* line, const std::vector<std::string>& fields) {
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i) line->push_back(',');
    AppendCsvField(line, fields[i]);
  }
  line->push_back('\n');
}

std::string CsvLine(const std::vector<std::string>& fields) {
  std::string line;
  AppendCsvRecord(&line, fields);
  return line;
}

std::string FormatFloat(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  // The shortest round-trip digits, taken from the scientific form "d.ddde+XX".
  char buf[64];
  // Without a precision, to_chars gives the shortest digits that read back: 1234.5 becomes
  // "1.2345e+03".
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
  bool negative = sci.front() == '-';
  if (negative) sci.remove_prefix(1);
  size_t e_pos = sci.find('e');
  std::string digits;
  // The mantissa's digits without the point: "12345" here, with exp 3 parsed below.
  for (char c : sci.substr(0, e_pos)) {
    if (c != '.') digits.push_back(c);
  }
  int exp = 0;
  std::string_view exp_text = sci.substr(e_pos + 1);
  if (exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exp);

  std::string out = negative ? "-" : "";
  // Examples: 0.00005 is "5e-05", exp -5, giving "5E-05"; 1.2e6 has exp 6, giving "1.2E+06";
  // 1234.5 has exp 3 and takes the plain branch.
  if (exp < -4 || exp > 5) {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out.append(digits, 1);
    }
    // Two digits at least: 1e100 gives "1E+100".
    out += fmt::format("E{}{:02d}", exp < 0 ? '-' : '+', exp < 0 ? -exp : exp);
    return out;
  }
  if (exp < 0) {
    out += "0.";
    // 0.0125 is "1.25e-02": "0.", one zero for -exp - 1, then "125" gives "0.0125".
    out.append(static_cast<size_t>(-exp - 1), '0');
    out += digits;
    return out;
  }
  size_t int_len = static_cast<size_t>(exp) + 1;
  // 100 is "1e+02": digits "1", int_len 3, padded to "100"; 1234.5 splits as "1234" and "5".
  if (digits.size() <= int_len) {
    out += digits;
    out.append(int_len - digits.size(), '0');
  } else {
    out.append(digits, 0, int_len);
    out += '.';
    out.append(digits, int_len);
  }
  return out;
}

std::string FormatRFC3339(std::chrono::system_clock::time_point t) {
  // floor, not truncation, so a time before the epoch still leaves a fraction within one second
  // after secs.
  auto secs = std::chrono::floor<std::chrono::seconds>(t);
  auto frac = std::chrono::duration_cast<std::chrono::nanoseconds>(t - secs).count();
  // The reading itself, by the civil calendar: no time zone enters (fmt's chrono formatting of a
  // system_clock time would convert it to local time).
  auto day = std::chrono::floor<std::chrono::days>(secs);
  std::chrono::year_month_day ymd(day);
  std::chrono::hh_mm_ss hms(secs - day);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                                hms.hours().count(), hms.minutes().count(), hms.seconds().count());
  if (frac != 0) {
    // Nine digits, then trailing zeros trimmed: 500000000 ns becomes ".5".
    std::string f = fmt::format("{:09d}", frac);
    while (!f.empty() && f.back() == '0') f.pop_back();
    out += '.' + f;
  }
  out += 'Z';
  return out;
}

Result<std::chrono::system_clock::time_point> ParseRFC3339(std::string_view text) {
  using namespace std::chrono;
  auto bad = [&] { return Status::Errorf("time {} is not in the form 2006-01-02T15:04:05Z", text); };
  // Digits at [at, at + n) as a number; -1 when any is not a digit.
  auto number = [&](size_t at, size_t n) {
    int v = 0;
    for (size_t i = at; i < at + n; ++i) {
      if (text[i] < '0' || text[i] > '9') return -1;
      v = v * 10 + (text[i] - '0');
    }
    return v;
  };
  // 20 characters at least: the 19 of the date and time plus the 'Z'.
  if (text.size() < 20 || text.back() != 'Z' || text[4] != '-' || text[7] != '-' || text[10] != 'T' ||
      text[13] != ':' || text[16] != ':') {
    return bad();
  }
  int y = number(0, 4), mo = number(5, 2), d = number(8, 2), h = number(11, 2), mi = number(14, 2),
      sec = number(17, 2);
  // ymd.ok() below rejects dates like February 30; a -1 from a non-digit is caught by the sign
  // checks in the same test.
  year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  // A leap second of 60 is rejected along with other values out of range.
  if (y < 0 || mo < 0 || d < 0 || h < 0 || h > 23 || mi < 0 || mi > 59 || sec < 0 || sec > 59 || !ymd.ok()) {
    return bad();
  }
  nanoseconds frac{0};
  std::string_view rest = text.substr(19, text.size() - 20);
  if (!rest.empty()) {
    // A dot followed by one to nine digits.
    if (rest.size() < 2 || rest.size() > 10 || rest[0] != '.') return bad();
    int64_t ns = 0;
    // Short fractions are padded to nine digits: ".5" reads as 500000000 ns.
    for (size_t i = 1; i < 10; ++i) {
      char c = i < rest.size() ? rest[i] : '0';
      if (c < '0' || c > '9') return bad();
      ns = ns * 10 + (c - '0');
    }
    frac = nanoseconds(ns);
  }
  return system_clock::time_point(duration_cast<system_clock::duration>(
      sys_days(ymd).time_since_epoch() + hours(h) + minutes(mi) + seconds(sec) + frac));
}

namespace {
// Bytes gathered before they are written.
constexpr size_t kWriteBuffer = 64 * 1024;
}  // namespace

Status CsvWriter::Open(const std::string& path) {
  path_ = path;
  auto file = platform::AtomicFile::Create(path, 0600);
  if (!file.ok()) {
    // The create error is kept, so a later Write, EndRecord or Close returns it.
    error_ = file.status();
    return error_;
  }
  file_ = std::move(file).value();
  return Status::Ok();
}

Status CsvWriter::Write(const std::vector<std::string>& fields) {
  for (const auto& f : fields) Field(f);
  return EndRecord();
}

void CsvWriter::Field(std::string_view field) {
  // A comma goes before every field of a record but the first.
  if (record_started_) buffer_.push_back(',');
  record_started_ = true;
  AppendCsvField(&buffer_, field);
}

void CsvWriter::TextField(std::string_view text) {
  if (record_started_) buffer_.push_back(',');
  record_started_ = true;
  AppendCsvTextField(&buffer_, text);
}

void CsvWriter::EncodedFields(std::string_view encoded) {
  if (record_started_) buffer_.push_back(',');
  record_started_ = true;
  // Appended as given, with no quoting; the text must already be encoded fields.
  buffer_.append(encoded);
}

Status CsvWriter::flush() {
  // Without an open file, as when Open failed or was never called, flushing is an error.
  if (error_.ok() && !file_) error_ = Status::Errorf("write {}: file not open", path_);
  // Reached only with a file open, since a failure resets file_ and sets error_.
  if (error_.ok()) error_ = file_->Write(buffer_);
  buffer_.clear();
  // Dropping the AtomicFile without Commit removes the temporary file.
  if (!error_.ok()) file_.reset();  // removes the temporary file
  return error_;
}

Status CsvWriter::EndRecord() {
  buffer_.push_back('\n');
  record_started_ = false;
  if (!error_.ok()) {
    // After a failure the record is dropped instead of gathered.
    buffer_.clear();
    return error_;
  }
  // Flushes once 64 KiB are gathered, or at once when no file is open so that error comes up at
  // this record.
  if (buffer_.size() >= kWriteBuffer || !file_) return flush();
  return Status::Ok();
}

Status CsvWriter::Close() {
  // A flush succeeds only with a file open, so file_ is set for the Commit below.
  if (Status s = flush(); !s.ok()) return s;
  Status committed = file_->Commit();
  file_.reset();
  // Later calls fail: the file is in place (or gone).
  error_ = committed.ok() ? Status::Errorf("write {}: file closed", path_) : committed;
  return committed;
}

}  // namespace gleaner::csv
