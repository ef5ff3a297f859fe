/*
 * Inspects a bundle in two phases. First, Reader::Run walks the entries once in stored order and
 * tallies each by its top-level name. An entry with a problem becomes a note, and the others get a
 * role from their name. Logs and the listing are streamed into their scanners as they are read,
 * while other reports are read whole and kept by role. After the walk, build() derives the
 * overview, thread, memory and host facts from the kept reports, so the result does not depend on
 * where a report was stored.
 */
#include "inspect/inspection.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "base/redact.h"
#include "base/strings.h"
#include "inspect/entry_name.h"
#include "inspect/line_splitter.h"

namespace gleaner::inspect {
namespace {

// What an entry holds, told by its name below the bundle's top folder.
enum class Role {
  kNone,
  kThreadDump,
  kCpuSnapshot,
  kManifest,
  kRuntimeFacts,
  kOsFacts,
  kHeapInfo,
  kHistogram,
  kLoaderTree,
  kPerfCounters,
  kJvmProperties,
  kEnvironment,
  kOpenFiles,
  kFileLimits,
  kDiskUsage,
  kListing,
  kKnownIssues,
  kAgentReport,
  kAgentKeystore,
  kSar,
  kLog,
  kHeapDump,
};

// A report the collectors write directly in the work folder: prefix, the pid's digits, suffix.
struct Pattern {
  std::string_view prefix;
  std::string_view suffix;
  Role role;
};
// A name matches when it starts with the prefix, ends with the suffix and has one or more digits,
// only digits, in between: "threaddump_4711.txt" is a thread dump, while "threaddump_.txt" and
// "threaddump_a1.txt" match nothing. The first matching pattern wins.
constexpr std::array kPatterns = {
    Pattern{"threaddump_", ".txt", Role::kThreadDump},
    Pattern{"cpu_", ".txt", Role::kCpuSnapshot},
    Pattern{"vorn_process_", ".txt", Role::kRuntimeFacts},
    Pattern{"os_", ".txt", Role::kOsFacts},
    Pattern{"properties_heap_info_", ".txt", Role::kHeapInfo},
    Pattern{"jcmd_gc_class_histogram_", ".txt", Role::kHistogram},
    Pattern{"jcmd_vm_classloader_stats_tree_", ".txt", Role::kLoaderTree},
    Pattern{"properties_perfcounter_", ".txt", Role::kPerfCounters},
    Pattern{"properties_jvm_", ".txt", Role::kJvmProperties},
    Pattern{"properties_os_env_", ".txt", Role::kEnvironment},
    Pattern{"lsof_", ".txt", Role::kOpenFiles},
    Pattern{"ulimit_", ".txt", Role::kFileLimits},
    Pattern{"diskusage_", ".txt", Role::kDiskUsage},
    Pattern{"listing_", ".txt", Role::kListing},
    Pattern{"known_issues_", ".txt", Role::kKnownIssues},
    Pattern{"agent_installation_", ".txt", Role::kAgentReport},
    Pattern{"sar_", ".txt", Role::kSar},
    Pattern{"heapdump_", ".hprof", Role::kHeapDump},
};

// Reports are read whole up to this; a thread dump or snapshot of thousands of threads takes
// some megabytes.
constexpr uint64_t kMaxReportBytes = 64 << 20;
// Thread dumps and CPU snapshots take the thread-dump reader's own bound, the keystore 16 MiB, and
// every other whole report 64 MiB.
constexpr uint64_t kMaxSnapshotBytes = threaddump::kSnapshotMaxBytes;
constexpr uint64_t kMaxKeystoreBytes = 16 << 20;
constexpr size_t kMaxHeapInfo = 64 * 1024;
constexpr size_t kMaxNotes = 500;
constexpr size_t kMaxListingLine = 8192;

bool allDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool compressedLog(std::string_view name) {
  for (std::string_view ext : {".gz", ".zip", ".bz2", ".xz", ".zst", ".7z", ".jar"}) {
    if (strings::EndsWith(name, ext)) return true;
  }
  return false;
}

// Order matters here. A .hprof name is a heap dump anywhere, the logs/ subtree yields logs, and
// the keystore has one fixed path. Only names directly in the top folder are matched against the
// manifest and the patterns. So "logs/app.log.gz" and "sub/threaddump_1.txt" get no role, while
// "logs/app.log" is a log.
Role roleOf(const Entry& e) {
  const std::string& path = e.path;
  if (path.empty()) return Role::kNone;
  std::string_view base = BaseName(path);
  if (strings::EndsWith(base, ".hprof")) return Role::kHeapDump;
  if (strings::StartsWith(path, "logs/"))
    return compressedLog(base) || e.kind == EntryKind::kFolder ? Role::kNone : Role::kLog;
  if (path == "conf/vorn-agent.jks") return Role::kAgentKeystore;
  std::string_view top = path;
  // The folder's trailing '/' is dropped, so a folder named like a report still gets that role and
  // is then noted in entry() instead of being read.
  if (!top.empty() && top.back() == '/') top.remove_suffix(1);
  if (top.find('/') != std::string_view::npos) return Role::kNone;
  if (top == collection::kManifestFileName) return Role::kManifest;
  for (const Pattern& p : kPatterns) {
    if (top.size() > p.prefix.size() + p.suffix.size() && strings::StartsWith(top, p.prefix) &&
        strings::EndsWith(top, p.suffix) &&
        allDigits(top.substr(p.prefix.size(), top.size() - p.prefix.size() - p.suffix.size()))) {
      return p.role;
    }
  }
  return Role::kNone;
}

// The whole text of a report.
struct Report {
  std::string text;
  std::string source;
};

class Reader {
 public:
  Reader(Bundle& bundle, Inspection& out) : bundle_(bundle), out_(out) {}

  // The bundle's own notes come first, under no file; bytes_read is taken only after every entry
  // was read.
  void Run() {
    out_.origin = bundle_.origin();
    out_.entries = static_cast<int64_t>(bundle_.entries().size());
    for (const std::string& n : bundle_.notes()) note("", n);
    for (size_t i = 0; i < bundle_.entries().size(); ++i) entry(i);
    out_.logs = logs_.Finish();
    out_.bytes_read = bundle_.total_read();
    build();
  }

 private:
  // Past kMaxNotes only notes_dropped grows, so the note list stays bounded however many entries
  // fail.
  void note(const std::string& file, std::string text) {
    if (out_.notes.size() >= kMaxNotes) {
      ++out_.notes_dropped;
      return;
    }
    out_.notes.push_back({file, std::move(text)});
  }

  // Groups entries by their first path component: "logs/a/b.log" adds to the item "logs/", and
  // "os_1.txt" to itself. Only file entries add files and bytes; other kinds just make the item
  // exist. Entries with no path, that is a rejected name, are not tallied.
  void collected(const Entry& e) {
    if (e.path.empty()) return;
    size_t slash = e.path.find('/');
    bool folder = slash != std::string::npos;
    std::string name = folder ? e.path.substr(0, slash + 1) : e.path;
    auto [at, added] = collected_.try_emplace(name);
    at->second.name = name;
    at->second.folder = folder;
    if (e.kind == EntryKind::kFile) {
      ++at->second.files;
      at->second.bytes += e.size;
    }
  }

  void entry(size_t i) {
    const Entry& e = bundle_.entries()[i];
    // The tally comes before the problem check, so a link or special file still appears among the
    // collected items.
    collected(e);
    if (!e.problem.empty()) {
      note(e.label, e.problem);
      return;
    }
    Role role = roleOf(e);
    if (role == Role::kNone) return;
    // The heap dump is only recorded, never read; when there are several, the last in stored order
    // wins.
    if (role == Role::kHeapDump) {
      out_.files.heap_dump = e.label;
      out_.files.heap_dump_bytes = e.size;
      return;
    }
    if (e.kind != EntryKind::kFile) {
      if (role != Role::kLog) note(e.label, "a folder where the tool writes a file: not read");
      return;
    }
    if (role == Role::kLog) return log(i);
    if (role == Role::kListing) return listing(i);
    uint64_t bound = role == Role::kCpuSnapshot || role == Role::kThreadDump ? kMaxSnapshotBytes
                     : role == Role::kAgentKeystore                          ? kMaxKeystoreBytes
                                                                             : kMaxReportBytes;
    Report r{"", e.label};
    if (!readWhole(i, bound, r.text)) return;
    // One report per role is kept: a later entry of the same role, such as a second thread dump,
    // replaces the earlier one.
    reports_[role] = std::move(r);
  }

  // Reads entry `i` into `text`; false (with a note) when it could not be read whole.
  bool readWhole(size_t i, uint64_t bound, std::string& text) {
    const Entry& e = bundle_.entries()[i];
    // The reservation is capped at the bound, so a size the bundle claims cannot force a larger
    // allocation.
    text.reserve(std::min<uint64_t>(e.size, bound));
    ReadResult r = bundle_.Read(i, bound, [&](std::string_view block) {
      text.append(block);
      return true;
    });
    if (!r.status.ok()) {
      note(e.label, r.status.message());
      return false;
    }
    // A report cut at the bound is dropped whole rather than parsed from part of its text; the
    // caller stores nothing when this returns false.
    if (r.cut) {
      note(e.label, fmt::format("larger than the {} bytes a report may take: not read", bound));
      return false;
    }
    return true;
  }

  void log(size_t i) {
    const Entry& e = bundle_.entries()[i];
    logs_.BeginFile(e.label);
    // No bound is asked for here. If the bundle still reports the read as cut, the note gives the
    // bytes scanned, and EndFile receives the same problem text, empty when the read went through.
    ReadResult r = bundle_.Read(i, UINT64_MAX, [&](std::string_view block) {
      logs_.Feed(block);
      return true;
    });
    std::string problem;
    if (!r.status.ok()) {
      problem = r.status.message();
    } else if (r.cut) {
      problem = fmt::format("read up to a bound, {} bytes", r.bytes);
    }
    if (!problem.empty()) note(e.label, problem);
    logs_.EndFile(problem);
  }

  // Unlike the reports, a listing that failed or was cut still keeps the files counted so far; a
  // later listing entry overwrites these fields.
  void listing(size_t i) {
    const Entry& e = bundle_.entries()[i];
    LargestFiles largest;
    LineSplitter lines(kMaxListingLine, [&](std::string_view line) { largest.Line(line); });
    ReadResult r = bundle_.Read(i, UINT64_MAX, [&](std::string_view block) {
      lines.Feed(block);
      return true;
    });
    lines.Finish();
    if (!r.status.ok()) note(e.label, r.status.message());
    if (r.cut) note(e.label, "read up to a bound");
    out_.files.largest = largest.Result();
    out_.files.listed_files = largest.files();
    out_.files.listed_bytes = largest.bytes();
    out_.files.listing_source = e.label;
  }

  const Report* report(Role role) const {
    auto it = reports_.find(role);
    return it == reports_.end() ? nullptr : &it->second;
  }

  // buildOverview must run before buildThreads, which uses vornVersion(), and before buildMemory,
  // whose Java version is only a last fallback. Collected items are then ordered by bytes, largest
  // first, and the stable sort keeps the map's name order among equal sizes.
  void build() {
    buildOverview();
    buildThreads();
    buildMemory();
    buildHost();
    for (auto& [name, item] : collected_) out_.files.collected.push_back(item);
    std::stable_sort(out_.files.collected.begin(), out_.files.collected.end(),
                     [](const CollectedItem& a, const CollectedItem& b) { return a.bytes > b.bytes; });
  }

  void buildOverview() {
    Overview& o = out_.overview;
    if (const Report* r = report(Role::kManifest)) {
      Result<collection::ManifestReading> m = collection::ReadManifest(r->text);
      o.manifest_source = r->source;
      if (m.ok()) {
        o.manifest = std::move(m).value();
      } else {
        note(r->source, m.status().message());
      }
    } else {
      note("", "the bundle holds no manifest.json: what ran and why a file is missing is not known");
    }
    if (const Report* r = report(Role::kRuntimeFacts)) {
      o.runtime = ReadNameValues(r->text);
      o.runtime_source = r->source;
    }
    if (const Report* r = report(Role::kOsFacts)) o.os = ReadNameValues(r->text);
    if (const Report* r = report(Role::kJvmProperties)) {
      std::map<std::string, std::string> p = ReadNameValues(r->text);
      o.java_version = p["java.version"];
      o.java_home = p["java.home"];
      o.java_vm = p["java.vm.name"];
      o.java_command = redact::Text(p["sun.java.command"]);
      o.java_source = r->source;
    }
    if (const Report* r = report(Role::kEnvironment)) {
      std::map<std::string, std::string> env = ReadNameValues(r->text);
      o.host = env["HOSTNAME"];
    }
    // When the environment gives no host, the first sar line supplies it: "Linux 6.1.0 (web1) ..."
    // gives "web1", the text between the first " (" and the next ')'.
    if (o.host.empty()) {
      if (const Report* r = report(Role::kSar)) {
        // "Linux 6.1.0 (host) 	12/14/26 	_x86_64_	(2 CPU)"
        std::string_view first = r->text.substr(0, r->text.find('\n'));
        size_t open = first.find(" ("), close = first.find(')', open == std::string_view::npos ? 0 : open);
        if (open != std::string_view::npos && close != std::string_view::npos) {
          o.host = std::string(first.substr(open + 2, close - open - 2));
        }
      }
    }
    // The Java version comes from the JVM properties first, then the manifest, then the runtime
    // facts, and finally from the perf counters in buildMemory.
    if (o.java_version.empty() && o.manifest) {
      o.java_version = o.manifest->manifest.runtime.JavaVersion;
      o.java_source = o.manifest_source;
    }
    if (o.java_version.empty()) {
      o.java_version = o.runtime["java_version"];
      o.java_source = o.runtime_source;
    }
    if (o.java_home.empty()) o.java_home = o.runtime["java_home"];
  }

  std::string vornVersion() const {
    auto it = out_.overview.runtime.find("vorn_version");
    if (it != out_.overview.runtime.end() && !it->second.empty()) return it->second;
    if (out_.overview.manifest) return out_.overview.manifest->manifest.runtime.VornVersion;
    return "";
  }

  void buildThreads() {
    const Report* dump = report(Role::kThreadDump);
    const Report* snapshot = report(Role::kCpuSnapshot);
    std::optional<threaddump::CPUSnapshotReading> cpu;
    if (snapshot) cpu = threaddump::ReadCPUSnapshotText(snapshot->text);
    std::string_view text = dump ? std::string_view(dump->text) : std::string_view();
    std::string source = dump ? dump->source : "";
    // A separate thread dump is preferred, and the snapshot's embedded dump text is used only when
    // there is none. The snapshot's CPU data is passed on either way.
    if (!dump && cpu) {
      text = cpu->threadDumpString;
      source = snapshot->source;
    }
    if (text.empty()) {
      out_.threads_problem = "the bundle holds no thread dump";
      return;
    }
    // `text` may point into `cpu`, which lives until this method returns, so `cpu` must stay in
    // scope past BuildThreadFacts.
    Result<threaddump::JavaThreadDump> parsed = threaddump::ParseJStack(text);
    if (!parsed.ok()) {
      out_.threads_problem = parsed.status().message();
      note(source, parsed.status().message());
      return;
    }
    out_.threads = BuildThreadFacts(*parsed, text, cpu ? &*cpu : nullptr, vornVersion());
    out_.threads->source = source;
    if (cpu) out_.threads->cpu_source = snapshot->source;
  }

  void buildMemory() {
    MemoryFacts& m = out_.memory;
    if (const Report* r = report(Role::kPerfCounters)) {
      m.perf = ReadPerfCounters(r->text);
      m.perf_source = r->source;
      // Uptime and the JVM flags come only from the perf counters; the arguments and flags are
      // joined with a space, trimmed and masked.
      out_.overview.uptime_seconds = m.perf->uptime_seconds;
      out_.overview.java_flags = redact::Text(strings::TrimSpace(m.perf->vm_args + " " + m.perf->vm_flags));
      if (out_.overview.java_version.empty()) out_.overview.java_version = m.perf->java_version;
    }
    if (const Report* r = report(Role::kHeapInfo)) {
      m.heap_info = r->text.substr(0, kMaxHeapInfo);
      m.heap_info_source = r->source;
    }
    if (const Report* r = report(Role::kHistogram)) {
      m.histogram = ReadClassHistogram(r->text);
      m.histogram_source = r->source;
    }
    if (const Report* r = report(Role::kLoaderTree)) {
      m.loaders = ReadClassLoaderTree(r->text);
      m.loaders_source = r->source;
    }
  }

  void buildHost() {
    if (const Report* r = report(Role::kOpenFiles)) {
      out_.fds.open = ReadOpenFileCount(r->text);
      out_.fds.open_source = r->source;
    }
    if (const Report* r = report(Role::kFileLimits)) {
      out_.fds.limit = ReadOpenFileLimit(r->text);
      out_.fds.limit_source = r->source;
    }
    if (const Report* r = report(Role::kDiskUsage)) {
      out_.files.disk = ReadDiskUsage(r->text);
      out_.files.disk_source = r->source;
    }
    // known_issues is set even to an empty list, which tells a report that lists no issues apart
    // from a missing report.
    if (const Report* r = report(Role::kKnownIssues)) {
      out_.known_issues = ReadKnownIssues(r->text);
      out_.known_issues_source = r->source;
    }
    if (const Report* r = report(Role::kAgentKeystore)) {
      out_.agent.certificates = ReadKeystoreCertificates(r->text);
      out_.agent.keystore_source = r->source;
    }
    if (const Report* r = report(Role::kAgentReport)) {
      out_.agent.report = r->text.substr(0, kMaxHeapInfo);
      out_.agent.report_source = r->source;
    }
  }

  Bundle& bundle_;
  Inspection& out_;
  LogScanner logs_;
  // reports_ holds at most one report per role for build(), and collected_ is keyed by top-level
  // name.
  std::map<Role, Report> reports_;
  std::map<std::string, CollectedItem> collected_;
};

}  // namespace

// The inspection itself never fails: whatever cannot be read ends up in notes or problem texts.
Inspection InspectBundle(Bundle& bundle, std::chrono::system_clock::time_point now) {
  Inspection out;
  out.now = now;
  Reader(bundle, out).Run();
  return out;
}

Result<Inspection> InspectBundle(const std::string& path, std::chrono::system_clock::time_point now,
                                 const Limits& limits) {
  Result<std::unique_ptr<Bundle>> bundle = OpenBundle(path, limits);
  if (!bundle.ok()) return bundle.status();
  return InspectBundle(**bundle, now);
}

}  // namespace gleaner::inspect
