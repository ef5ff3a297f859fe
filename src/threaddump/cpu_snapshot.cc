#include "threaddump/cpu_snapshot.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "base/logger.h"
#include "base/strings.h"
#include "platform/files.h"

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
      return fmt::format("PID {} TOTAL CPU {:.1f} % | ERROR RETRIEVING CPU USAGE {}", c.pid, 0.0,
                         c.total_error);
    case CPUSnapshotContent::TotalForm::kPlain:
      break;
  }
  return fmt::format("PID {} TOTAL CPU {:.1f} %", c.pid, c.total);
}

std::string threadLine(const VornThread& t) {
  if (t.cpuusage) {
    return fmt::format("Thread ID {} {} CPU {:.1f} % - {} - {}", t.idDec, t.idHex, *t.cpuusage, t.status,
                       t.name);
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

// Cuts the next line (without its line feed) from the front of `rest`. False at the end of the
// input, and for a line longer than kSnapshotMaxLine (the reading ends there, as at the end of the
// input). A last line without a line feed counts when it is not empty.
bool nextLine(std::string_view& rest, std::string_view& line, bool* cut = nullptr) {
  if (rest.empty()) return false;
  size_t end = rest.find('\n');
  size_t len = end == std::string_view::npos ? rest.size() : end;
  if (len > kSnapshotMaxLine) {
    if (cut) *cut = true;
    return false;
  }
  line = rest.substr(0, len);
  rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  return true;
}

}  // namespace

VornThread MakeVornThread(std::string name, std::string status, int64_t thread_id,
                          std::optional<double> cpuusage) {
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

CPUSnapshotReading ReadCPUSnapshotText(std::string_view text) { return ReadCPUSnapshotText(text, {}); }

CPUSnapshotReading ReadCPUSnapshotText(std::string_view text, std::string reuse) {
  CPUSnapshotReading r;
  r.threadDumpString = std::move(reuse);
  r.threadDumpString.clear();
  bool in_dump = false;
  bool dump_has_cr = false;
  const char* dump_begin = nullptr;
  const char* dump_end = nullptr;
  std::string_view rest = text;
  std::string_view line;
  while (nextLine(rest, line, &r.cut)) {
    if (!line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
      dump_has_cr = dump_has_cr || in_dump;
    }
    if (!in_dump) {
      if (line == kSnapshotThreadDumpTitle) {
        in_dump = true;
        dump_begin = dump_end = rest.data();
      } else {
        readHeaderLine(line, r);
      }
      continue;
    }
    if (line.starts_with(kSnapshotPsTitle) || line.starts_with(kSnapshotTopTitle) ||
        line.starts_with(kSnapshotProcessTitle)) {
      break;
    }
    dump_end = rest.data();  // just past this line and its line feed (if any)
  }
  if (!in_dump || dump_begin == dump_end) return r;
  std::string_view dump(dump_begin, static_cast<size_t>(dump_end - dump_begin));
  if (!dump_has_cr) {
    // The dump lines each followed by a line feed are the file's own bytes.
    r.threadDumpString.reserve(dump.size() + 1);
    r.threadDumpString.assign(dump);
    if (r.threadDumpString.back() != '\n') r.threadDumpString += '\n';
    return r;
  }
  r.threadDumpString.reserve(dump.size() + 1);
  std::string_view dump_rest = dump;
  while (nextLine(dump_rest, line)) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    r.threadDumpString += line;
    r.threadDumpString += '\n';
  }
  return r;
}

Result<CPUSnapshotReading> ReadCPUSnapshotFile(const std::string& path) {
  return ReadCPUSnapshotFile(path, {});
}

Result<CPUSnapshotReading> ReadCPUSnapshotFile(const std::string& path, std::string reuse) {
  auto file = platform::File::OpenRegularForRead(path);
  if (!file.ok()) return file.status();
  auto info = file->Stat();
  if (!info.ok()) return info.status();
  auto tooLarge = [&](int64_t size) {
    return Status::Make(Status::Kind::kTooLarge,
                        fmt::format("snapshot {} takes {} bytes, more than the {} MiB a snapshot may take",
                                    path, size, kSnapshotMaxBytes >> 20));
  };
  if (info->size > kSnapshotMaxBytes) return tooLarge(info->size);
  // One buffer per thread, reused from file to file: fresh memory for every file costs more in
  // page faults than the reading itself.
  thread_local std::string text;
  // One byte beyond the bound tells a file that grew past it while being read.
  text.resize(static_cast<size_t>(std::max<int64_t>(info->size, 0)) + 1);
  size_t have = 0;
  while (true) {
    if (have == text.size()) {
      if (static_cast<int64_t>(have) > kSnapshotMaxBytes) {
        std::string().swap(text);
        return tooLarge(static_cast<int64_t>(have));
      }
      text.resize(std::min<size_t>(text.size() * 2, static_cast<size_t>(kSnapshotMaxBytes) + 1));
    }
    auto n = file->Read(text.data() + have, text.size() - have);
    if (!n.ok()) return n.status();
    if (*n == 0) break;
    have += *n;
  }
  text.resize(have);
  CPUSnapshotReading r = ReadCPUSnapshotText(text, std::move(reuse));
  if (r.cut) {
    log::Warning("snapshot {} has a line longer than {} KiB: the snapshot is read up to that line", path,
                 kSnapshotMaxLine / 1024);
  }
  if (text.capacity() > (size_t{16} << 20)) std::string().swap(text);  // keep no huge buffer
  return r;
}

}  // namespace gleaner::threaddump
