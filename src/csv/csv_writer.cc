#include "csv/csv_writer.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <charconv>
#include <cmath>

namespace gleaner::csv {
namespace {

// Decodes the first UTF-8 character of `text` (U+FFFD when it is not valid).
char32_t firstRune(std::string_view text) {
  auto b = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char c = b(0);
  if (c < 0x80) return c;
  size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
  if (n == 0 || text.size() < n) return 0xFFFD;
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
  if (field.empty()) return false;
  if (field == "\\.") return true;
  if (field.find_first_of(",\"\r\n") != std::string_view::npos) return true;
  return isSpace(firstRune(field));
}

void AppendCsvField(std::string* line, std::string_view field) {
  if (!CsvFieldNeedsQuotes(field)) {
    line->append(field);
    return;
  }
  line->push_back('"');
  for (char c : field) {
    if (c == '"') line->push_back('"');
    line->push_back(c);
  }
  line->push_back('"');
}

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
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
  bool negative = sci.front() == '-';
  if (negative) sci.remove_prefix(1);
  size_t e_pos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_pos)) {
    if (c != '.') digits.push_back(c);
  }
  int exp = 0;
  std::string_view exp_text = sci.substr(e_pos + 1);
  if (exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exp);

  std::string out = negative ? "-" : "";
  if (exp < -4 || exp > 5) {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += fmt::format("E{}{:02d}", exp < 0 ? '-' : '+', exp < 0 ? -exp : exp);
    return out;
  }
  if (exp < 0) {
    out += "0.";
    out.append(static_cast<size_t>(-exp - 1), '0');
    out += digits;
    return out;
  }
  size_t int_len = static_cast<size_t>(exp) + 1;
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
  auto secs = std::chrono::floor<std::chrono::seconds>(t);
  auto frac = std::chrono::duration_cast<std::chrono::nanoseconds>(t - secs).count();
  std::string out = fmt::format("{:%Y-%m-%dT%H:%M:%S}", secs);
  if (frac != 0) {
    std::string f = fmt::format("{:09d}", frac);
    while (!f.empty() && f.back() == '0') f.pop_back();
    out += '.' + f;
  }
  out += 'Z';
  return out;
}

namespace {
constexpr size_t kBufferSize = 4096;
constexpr uint32_t kFileMode = 0600;
}  // namespace

CsvWriter::~CsvWriter() {
  if (file_) flush();
}

void CsvWriter::flush() {
  if (error_.ok() && !buffer_.empty()) error_ = file_->WriteAll(buffer_.data(), buffer_.size());
  buffer_.clear();
}

Status CsvWriter::Open(const std::string& path) {
  path_ = path;
  // Report files also go into profile folders that are handed around, where a link left under
  // the file's name would make the tool, run as root, overwrite the file it names. They hold what
  // the runtime's threads were doing: readable by the tool's account alone.
  auto file = platform::File::OpenForOverwrite(path, kFileMode);
  if (!file.ok()) {
    if (error_.ok()) error_ = file.status();
    return error_;
  }
  file_ = std::move(*file);
  buffer_.reserve(kBufferSize);
  return Status::Ok();
}

Status CsvWriter::Write(const std::vector<std::string>& fields) {
  for (const auto& f : fields) Field(f);
  return EndRecord();
}

void CsvWriter::Field(std::string_view field) {
  if (record_started_) line_.push_back(',');
  record_started_ = true;
  AppendCsvField(&line_, field);
}

Status CsvWriter::EndRecord() {
  line_.push_back('\n');
  record_started_ = false;
  if (error_.ok() && !file_) {
    line_.clear();
    return Status::Errorf("write {}: file not open", path_);
  }
  buffer_ += line_;
  line_.clear();
  if (buffer_.size() >= kBufferSize) flush();
  return error_;
}

Status CsvWriter::Close() {
  if (!file_) return error_.ok() ? Status::Errorf("write {}: file not open", path_) : error_;
  flush();
  Status closed = file_->Close();
  if (error_.ok()) error_ = closed;
  file_.reset();
  return error_;
}

}  // namespace gleaner::csv
