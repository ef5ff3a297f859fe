#include "threaddump/cpu_snapshot.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "base/logger.h"
#include "base/strings.h"

namespace gleaner::threaddump {
namespace {

// Splits at runs of white space, dropping empty pieces.
std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    size_t start = i;
    while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

std::string totalLine(const CPUSnapshotContent& c) {
  switch (c.total_form) {
    case CPUSnapshotContent::TotalForm::kIndirect:
      return fmt::format("PID {} TOTAL CPU {:.1f} % | (indirect measure)", c.pid, c.total);
    case CPUSnapshotContent::TotalForm::kError:
      return fmt::format("PID {} TOTAL CPU {:.1f} % | ERROR RETRIEVING CPU USAGE {}", c.pid, 0.0, c.total_error);
    case CPUSnapshotContent::TotalForm::kPlain:
      break;
  }
  return fmt::format("PID {} TOTAL CPU {:.1f} %", c.pid, c.total);
}

std::string threadLine(const VornThread& t) {
  if (t.cpuusage) {
    return fmt::format("Thread ID {} {} CPU {:.1f} % - {} - {}", t.idDec, t.idHex, *t.cpuusage, t.status, t.name);
  }
  return fmt::format("Thread ID {} {} CPU - % - {} - {}", t.idDec, t.idHex, t.status, t.name);
}

// The n-th field (from 0) as a number; logs the conversion error and gives nothing when it does
// not read as one (or the line is too short to have it).
template <typename Parse>
auto numberField(const std::vector<std::string_view>& f, size_t n, Parse parse) -> decltype(parse(f[0])) {
  std::string_view text = n < f.size() ? f[n] : std::string_view();
  auto value = parse(text);
  if (!value) log::Error("parsing \"{}\": invalid syntax", text);
  return value;
}

void readHeaderLine(std::string_view line, CPUSnapshotReading& r) {
  auto parse_double = [](std::string_view s) { return strings::ParseDouble(s); };
  auto parse_int = [](std::string_view s) { return strings::ParseInt(s); };
  if (line.starts_with("PID ")) {
    auto total = numberField(fields(line), 4, parse_double);
    if (total) r.TotalCPU = *total;
  } else if (line.starts_with("Thread ID ")) {
    auto f = fields(line);
    if (f.size() > 5 && f[5] == "-") return;
    auto share = numberField(f, 5, parse_double);
    if (!share) return;
    auto id = numberField(f, 2, parse_int);
    if (id) r.CPUPerThread[*id] = *share;
  }
}

// Reads one line without its line feed into `line`. False at the end of the input, and for a
// line longer than kSnapshotMaxLine (the reading ends there, as at the end of the input).
bool readLine(std::istream& in, std::string& line) {
  line.clear();
  std::streambuf* buf = in.rdbuf();
  if (buf == nullptr) return false;
  for (;;) {
    int c = buf->sbumpc();
    if (c == std::char_traits<char>::eof()) return !line.empty();
    if (c == '\n') return true;
    if (line.size() == kSnapshotMaxLine) return false;
    line.push_back(static_cast<char>(c));
  }
}

}  // namespace

VornThread MakeVornThread(std::string name, std::string status, int64_t thread_id, std::optional<double> cpuusage) {
  VornThread t;
  t.name = std::move(name);
  t.status = std::move(status);
  t.cpuusage = cpuusage;
  t.idDec = std::to_string(thread_id);
  t.idHex = thread_id < 0 ? fmt::format("-0x{:02x}", -thread_id) : fmt::format("0x{:02x}", thread_id);
  return t;
}

void sortByCPUUsage(std::vector<VornThread>& threads) {
  std::stable_sort(threads.begin(), threads.end(), [](const VornThread& a, const VornThread& b) {
    if (a.cpuusage && b.cpuusage) return *a.cpuusage > *b.cpuusage;
    return a.cpuusage.has_value() && !b.cpuusage.has_value();
  });
}

std::string FormatCPUSnapshot(const CPUSnapshotContent& c) {
  std::string out;
  if (c.per_thread) out += "\n";
  out += totalLine(c);
  out += "\n";
  if (c.per_thread) {
    for (const auto& t : c.threads) {
      out += threadLine(t);
      out += "\n";
    }
  }
  const std::pair<const char*, const std::string*> sections[] = {
      {kSnapshotThreadDumpTitle, &c.jstackOutput},
      {kSnapshotPsTitle, &c.psOutput},
      {kSnapshotTopTitle, &c.topOutput},
      {kSnapshotProcessTitle, &c.procOutput},
  };
  for (const auto& [title, text] : sections) {
    if (text->empty()) continue;
    out += "\n";
    out += title;
    out += "\n";
    out += *text;
    out += "\n";
  }
  return out;
}

CPUSnapshotReading ReadCPUSnapshot(std::istream& in) {
  CPUSnapshotReading r;
  bool in_dump = false;
  std::string line;
  while (readLine(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!in_dump) {
      if (line == kSnapshotThreadDumpTitle) {
        in_dump = true;
      } else {
        readHeaderLine(line, r);
      }
      continue;
    }
    if (line.starts_with(kSnapshotPsTitle) || line.starts_with(kSnapshotTopTitle) ||
        line.starts_with(kSnapshotProcessTitle)) {
      break;
    }
    r.threadDumpString += line;
    r.threadDumpString += '\n';
  }
  return r;
}

CPUSnapshotReading ReadCPUSnapshotText(std::string_view text) {
  std::istringstream in{std::string(text)};
  return ReadCPUSnapshot(in);
}

Result<CPUSnapshotReading> ReadCPUSnapshotFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Status::Errorf("open {}: {}", path, std::strerror(errno));
  return ReadCPUSnapshot(in);
}

}  // namespace gleaner::threaddump
