/*
 * Reads descriptor links and the start-up environment of a process from a /proc tree, memory
 * figures through System, and the processor count from the scheduler. Each function stands alone
 * and keeps no state.
 */
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>

#include "base/strings.h"
#include "platform/files.h"
#include "platform/proc_files.h"

namespace gleaner::platform {

Result<std::vector<OpenFile>> OpenFilesOf(const std::string& proc_root, int pid) {
  std::string dir = proc_root + "/" + std::to_string(pid) + "/fd";
  DirListing listing = ReadDir(dir);
  if (!listing.status.ok()) return listing.status;
  std::vector<OpenFile> files;
  for (const auto& e : listing.entries) {
    auto fd = strings::ParseInt(e.name);
    // Entries that are not numbers are not descriptors.
    if (!fd) continue;
    std::string link = dir + "/" + e.name;
    std::string target(4096, '\0');
    ssize_t n = ::readlink(link.c_str(), target.data(), target.size());
    // readlink fails for a descriptor closed since the listing was made; that descriptor is
    // skipped.
    if (n < 0) continue;
    target.resize(static_cast<size_t>(n));
    files.push_back({static_cast<int>(*fd), std::move(target)});
  }
  // The listing order is not relied on; sorting gives descriptor order.
  std::sort(files.begin(), files.end(), [](const OpenFile& a, const OpenFile& b) { return a.fd < b.fd; });
  return files;
}

Result<ProcessEnvironment> EnvironmentOf(const std::string& proc_root, int pid, size_t limit) {
  auto file = File::OpenRegularForRead(proc_root + "/" + std::to_string(pid) + "/environ");
  if (!file.ok()) return file.status();
  // /proc reports a size of 0: read until the end, one byte past the limit to see a cut.
  std::string raw;
  char buf[65536];
  // Asks for at most limit+1 bytes in total. Example: with limit 10, "A=1\0BB=22\0C=3\0" is read
  // up to 11 bytes. The cut keeps the first 10 bytes, whose last NUL is at index 9, so A=1 and
  // BB=22 remain and C=3 is dropped.
  while (raw.size() <= limit) {
    auto n = file->Read(buf, std::min(sizeof buf, limit + 1 - raw.size()));
    if (!n.ok()) return n.status();
    if (*n == 0) break;
    raw.append(buf, *n);
  }
  ProcessEnvironment env;
  if (raw.size() > limit) {
    env.cut = true;
    raw.resize(limit);
    size_t last = raw.rfind('\0');  // the entry the limit cuts is dropped
    raw.resize(last == std::string::npos ? 0 : last + 1);
  }
  std::string_view text = raw;
  while (!text.empty()) {
    size_t end = text.find('\0');
    if (end == std::string_view::npos) end = text.size();
    // Empty pieces between two NULs are skipped; a final entry without a trailing NUL is still
    // taken.
    if (end > 0) env.entries.emplace_back(text.substr(0, end));
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return env;
}

Result<MemoryStats> ReadMemoryStats(System& system) {
  auto text = system.ProcFile("meminfo");
  if (!text.ok()) return text.status();
  std::optional<uint64_t> total, available, free, buffers, cached;
  for (auto line : strings::Lines(*text)) {
    auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    auto key = line.substr(0, colon);
    std::istringstream in{std::string(line.substr(colon + 1))};
    uint64_t kib = 0;
    if (!(in >> kib)) continue;
    // meminfo values are in KiB.
    uint64_t bytes = kib * 1024;
    if (key == "MemTotal") total = bytes;
    if (key == "MemAvailable") available = bytes;
    if (key == "MemFree") free = bytes;
    if (key == "Buffers") buffers = bytes;
    if (key == "Cached") cached = bytes;
  }
  if (!total || *total == 0) return Status::Error("no MemTotal in meminfo");
  MemoryStats m;
  m.total = *total;
  m.available = available ? *available : free.value_or(0) + buffers.value_or(0) + cached.value_or(0);
  // Clamped so that used cannot wrap below zero. Example: a total of 8 GiB and 2 GiB available
  // give 6 GiB used, 75 percent.
  m.available = std::min(m.available, m.total);
  m.used = m.total - m.available;
  m.used_percent = static_cast<double>(m.used) / static_cast<double>(m.total) * 100.0;
  return m;
}

int UsableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // Prefers the affinity mask's count, then the online count, and at worst returns 1.
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<int>(online) : 1;
}

}  // namespace gleaner::platform
