// Profiler::BuildReport and the readers of the files a profile folder holds.
#include <algorithm>
#include <array>
#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "base/logger.h"
#include "base/settings.h"
#include "base/strings.h"
#include "fsutil/line_reader.h"
#include "fsutil/paths.h"
#include "platform/files.h"
#include "platform/task_group.h"
#include "profiler/lock_history.h"
#include "profiler/profiler.h"
#include "profiler/snapshot_index.h"
#include "profiler/thread_name.h"
#include "threaddump/cpu_snapshot.h"
#include "threaddump/shared_threads.h"

namespace gleaner::profiler {
namespace {

// Snapshot files parsed at once: at most 50, and no more than the machine has processors, since
// parsing keeps a processor busy and more parses at once only cost memory.
size_t parallelParses() {
  size_t cores = std::thread::hardware_concurrency();
  return std::clamp<size_t>(cores, 2, 50);
}
// Most bytes of dump memory a parsing thread keeps for the next snapshot.
constexpr size_t kMaxSpareDump = size_t{16} << 20;
// Most bytes of thread text the snapshots' shared threads are kept with: a profile whose threads
// change at every sample shares little, and beyond this reads on without sharing what is new.
constexpr size_t kMaxMemoBytes = size_t{64} << 20;
// Longest index or facts line read; a longer line is passed over with a warning.
constexpr size_t kMaxLine = 64 * 1024;
// Most bytes of an index or facts file read. An index line takes some 70 bytes: this is room for
// nearly a million captures, and a file beyond it is not what the profiler wrote.
constexpr uint64_t kMaxIndexBytes = uint64_t{64} << 20;

// Opens an index or facts file of the profile folder for reading line by line. Folders are handed
// around, so only a regular file is read (no link, FIFO, folder or device).
Result<fsutil::LineReader> openLines(const std::string& path) {
  auto file = platform::File::OpenRegularForRead(path);
  if (!file.ok()) return file.status();
  return fsutil::LineReader(std::move(*file), kMaxLine, kMaxIndexBytes);
}

// The next line of at most kMaxLine bytes (without the line feed; a final carriage return is
// dropped), passing over longer lines with a warning. False at the end of the file, or at
// kMaxIndexBytes (with a warning).
Result<bool> readLine(fsutil::LineReader& in, const std::string& path, std::string* line) {
  while (true) {
    auto next = in.Read(line);
    if (!next.ok()) return next.status();
    switch (*next) {
      case fsutil::LineReader::Next::kLine:
        return true;
      case fsutil::LineReader::Next::kEnd:
        return false;
      case fsutil::LineReader::Next::kTooLong:
        log::Warning("{} has a line longer than {} KiB, skipped", path, kMaxLine / 1024);
        break;
      case fsutil::LineReader::Next::kLimit:
        log::Warning("{} is larger than {} MiB: the rest of it is not read", path, kMaxIndexBytes >> 20);
        return false;
    }
  }
}

// A file named by the index must lie directly in the profile folder. Folders are passed around
// and opened by others, so a name that leads elsewhere is refused.
bool namesFileInFolder(std::string_view name) {
  return !name.empty() && name.find('/') == std::string_view::npos &&
         name.find('\\') == std::string_view::npos && name.find("..") == std::string_view::npos;
}

std::string prefix10(const std::string& hash) { return hash.substr(0, 10); }

// The lines of a dump that begin with a double quote: at least as many as the threads it holds.
int64_t dumpThreadHeaders(std::string_view dump) {
  int64_t n = !dump.empty() && dump.front() == '"' ? 1 : 0;
  for (size_t at = dump.find("\n\""); at != std::string_view::npos; at = dump.find("\n\"", at + 1)) ++n;
  return n;
}

// Warnings about the index and the files it names, by kind: the first kShownWarnings of each kind
// are logged, the others only counted and summed up at the end, so that a crafted index of a
// million bad lines costs no million records, and one kind of warning never hides another.
// Thread-safe: snapshot parses warn from their tasks.
class IndexWarnings {
 public:
  static constexpr int64_t kShownWarnings = 10;

  // `kind` says in a few words what the lines of that kind are ("lines naming a snapshot read
  // already"), for the sum at the end.
  void Warn(std::string_view kind, std::string_view text) {
    std::lock_guard lock(mu_);
    Counts& c = counts_[std::string(kind)];
    if (c.shown < kShownWarnings) {
      ++c.shown;
      log::Warning("{}", text);
    } else {
      ++c.more;
    }
  }

  // Sums up the warnings not shown.
  void Finish(const std::string& index_path) {
    std::lock_guard lock(mu_);
    for (const auto& [kind, c] : counts_) {
      if (c.more > 0) log::Warning("{}: {} more {}", index_path, c.more, kind);
    }
  }

 private:
  struct Counts {
    int64_t shown = 0;
    int64_t more = 0;
  };
  std::mutex mu_;
  std::map<std::string, Counts> counts_;
};

}  // namespace

Result<cpuSnapshot> parseCPUSnapshot(const std::string& path, threaddump::ThreadMemo& memo,
                                     const settings::CountBound& max_threads) {
  // The memory of the previous dump read on this thread: a fresh buffer for every file costs more
  // in page faults than copying the dump into it. Kept only while it is of a usual size.
  thread_local std::string spare;
  auto reading = threaddump::ReadCPUSnapshotFile(path, std::move(spare));
  if (!reading.ok()) return reading.status();
  // Counted before the dump is parsed: parsing costs memory by the thread.
  if (max_threads.limit > 0) {
    int64_t threads = std::max(dumpThreadHeaders(reading->threadDumpString),
                               static_cast<int64_t>(reading->CPUPerThread.size()));
    if (threads > max_threads.limit) {
      return Status::Make(
          Status::Kind::kTooLarge,
          fmt::format("snapshot {} holds {} threads, more than the {} a snapshot may hold ({} "
                      "sets this bound, 0 for none)",
                      path, threads, max_threads.limit, max_threads.setting));
    }
  }
  cpuSnapshot snap;
  snap.TotalCPU = reading->TotalCPU;
  snap.CPUPerThread = std::move(reading->CPUPerThread);
  auto dump = threaddump::ParseJStackShared(reading->threadDumpString, memo);
  if (!dump.ok()) log::Debug("{}", reading->threadDumpString);
  if (reading->threadDumpString.capacity() <= kMaxSpareDump) spare = std::move(reading->threadDumpString);
  if (!dump.ok()) return dump.status();
  for (auto& [tid, thread] : dump->Threads) {
    int64_t id = thread->ThreadID;
    snap.ThreadPerThreadID.insert_or_assign(id, std::move(thread));
  }
  snap.TotalThreads = dump->TotalThreads;
  snap.Problems = std::move(dump->Problems);
  return snap;
}

namespace {

using Facts = std::map<std::string, std::string, std::less<>>;

// The values of `keys` in the "key=value" lines of the facts file at `path` (the first line of
// each key counts; a key without a line is absent), logging every line at debug level after
// `what`.
Result<Facts> readFacts(const std::string& path, std::string_view what,
                        std::initializer_list<std::string_view> keys) {
  auto in = openLines(path);
  if (!in.ok()) return in.status();
  Facts out;
  std::string line;
  while (true) {
    auto more = readLine(*in, path, &line);
    if (!more.ok()) return more.status();
    if (!*more) return out;
    size_t eq = line.find('=');
    std::vector<std::string> parts = {line.substr(0, eq)};
    if (eq != std::string::npos) parts.push_back(line.substr(eq + 1));
    log::Debug("{}: {}", what, strings::BracketList(parts));
    if (parts.size() == 2 && std::find(keys.begin(), keys.end(), parts[0]) != keys.end()) {
      out.emplace(std::move(parts[0]), std::move(parts[1]));
    }
  }
}

std::string factOf(const Facts& facts, std::string_view key) {
  auto at = facts.find(key);
  return at == facts.end() ? "" : at->second;
}

// The machine's name in its facts file ("hostname=" line); empty when it has none.
Result<std::string> parseHostName(const std::string& path) {
  auto facts = readFacts(path, "OS file", {"hostname"});
  if (!facts.ok()) return facts.status();
  return factOf(*facts, "hostname");
}

}  // namespace

std::string RuntimeFacts::Summary() const {
  std::vector<std::string> parts;
  for (const auto& [label, value] :
       {std::pair{"pid ", &pid}, std::pair{"host ", &host}, std::pair{"home ", &home},
        std::pair{"version ", &version}, std::pair{"Java ", &java_version}}) {
    if (!value->empty()) parts.push_back(label + *value);
  }
  return parts.empty() ? "" : "Runtime " + strings::Join(parts, " | ");
}

Result<vornProcessSnapshot> parseVornProcessSnapshot(const std::string& path) {
  auto facts =
      readFacts(path, "Vorn process file", {"vorn_version", "process_id", "vorn_home", "java_version"});
  if (!facts.ok()) return facts.status();
  vornProcessSnapshot out;
  out.VornVersion = factOf(*facts, "vorn_version");
  if (facts->count("vorn_version")) log::Debug("Vorn process file: Vorn version found {}", out.VornVersion);
  out.Pid = factOf(*facts, "process_id");
  out.VornHome = factOf(*facts, "vorn_home");
  out.JavaVersion = factOf(*facts, "java_version");
  return out;
}

namespace {

// What the snapshot index leads to: the CPU snapshots (in no order) and the runtime's facts.
struct indexedSnapshots {
  std::vector<cpuSnapshot> snapshots;
  RuntimeFacts runtime;
};

// The bounds on the threads a report reads.
struct ThreadBounds {
  settings::CountBound snapshot;  // threads of one snapshot
  settings::CountBound report;    // threads of all the snapshots together
};

// Reads the snapshot index of `folder` at `index_path` and parses the CPU snapshots it names, on
// several threads, each file once however often the index names it. A line that cannot be read
// (too few fields, no time), names a file outside the folder, or leads to a file that cannot be
// read or parsed (missing, no regular file, too large, too many threads, no thread dump) is left
// out with a warning, and the report is built from the rest. Errors end the reading: the index
// cannot be opened or read, the snapshots hold more threads together than `bounds.report`, or a
// parse could not be started.
Result<indexedSnapshots> readIndexedSnapshots(const std::string& folder, const std::string& index_path,
                                              const ThreadBounds& bounds) {
  auto index = openLines(index_path);
  if (!index.ok()) return index.status();
  std::string line;
  // The header, whatever it holds.
  if (auto header = index->Read(&line); !header.ok()) return header.status();
  log::Debug("Scanning {}...", index_path);

  std::mutex snapshots_mu;
  indexedSnapshots out;
  threaddump::ThreadMemo memo(kMaxMemoBytes);
  IndexWarnings warnings;
  std::unordered_set<std::string> snapshot_names;
  std::atomic<int64_t> report_threads{0};
  std::atomic<bool> too_many_threads{false};
  Status failed;
  platform::TaskGroup group(parallelParses());
  while (failed.ok() && !too_many_threads) {
    auto more = readLine(*index, index_path, &line);
    if (!more.ok()) failed = more.status();
    if (!more.ok() || !*more) break;
    auto entry = ParseSnapshotIndexLine(line);
    if (!entry.ok()) {
      warnings.Warn("lines that cannot be read, skipped",
                    fmt::format("{}, skipped: {}", entry.status().message(), line));
      continue;
    }
    if (KnownIndexType(entry->type) && !namesFileInFolder(entry->file)) {
      warnings.Warn("lines naming a file outside the profile folder, skipped",
                    fmt::format("Snapshot line names a file outside the profile folder, skipped: {}", line));
      continue;
    }
    std::string path = fsutil::JoinPath({folder, entry->file});
    if (entry->type == kIndexCpu) {
      log::Debug("snapshot.txt CPU : {}", line);
      if (!snapshot_names.emplace(entry->file).second) {
        warnings.Warn(
            "lines naming a snapshot read already",
            fmt::format("Snapshot {} is named again in the index, read once: {}", entry->file, line));
        continue;
      }
      Status added = group.Add([&, path, sample_time = entry->time](std::stop_token) -> Status {
        if (too_many_threads) return Status::Ok();
        auto snap = parseCPUSnapshot(path, memo, bounds.snapshot);
        if (!snap.ok()) {
          warnings.Warn("snapshots not read",
                        fmt::format("{}: not read, the report goes on without it", snap.status().message()));
          return Status::Ok();
        }
        int64_t threads = static_cast<int64_t>(snap->ThreadPerThreadID.size());
        if (bounds.report.limit > 0 && report_threads.fetch_add(threads) + threads > bounds.report.limit) {
          too_many_threads = true;
          return Status::Ok();
        }
        snap->Timestamp = sample_time;
        std::lock_guard lock(snapshots_mu);
        out.snapshots.push_back(std::move(*snap));
        return Status::Ok();
      });
      if (!added.ok()) failed = Status::Errorf("parallel group failed. {}", added.message());
    } else if (entry->type == kIndexApps) {
      log::Debug("snapshot.txt Apps: {}", line);
    } else if (entry->type == kIndexLogs) {
      log::Debug("snapshot.txt Logs: {}", line);
    } else if (entry->type == kIndexJfr) {
      log::Debug("snapshot.txt JFR : {}", line);
    } else if (entry->type == kIndexOs) {
      log::Debug("snapshot.txt OS  : {}", line);
      auto host = parseHostName(path);
      if (!host.ok()) {
        warnings.Warn("facts files not read",
                      fmt::format("{}: the machine's name is not read from it", host.status().message()));
        continue;
      }
      out.runtime.host = *host;
    } else if (entry->type == kIndexVorn) {
      log::Debug("snapshot.txt Vorn: {}", line);
      auto vorn = parseVornProcessSnapshot(path);
      if (!vorn.ok()) {
        warnings.Warn("facts files not read",
                      fmt::format("{}: the runtime's version is not read from it", vorn.status().message()));
        continue;
      }
      std::string host = std::move(out.runtime.host);
      out.runtime = {vorn->Pid, std::move(host), vorn->VornHome, vorn->VornVersion, vorn->JavaVersion};
    } else {
      warnings.Warn("lines not recognized", fmt::format("Line not recognized: {}", line));
    }
  }
  Status waited = group.Wait();
  warnings.Finish(index_path);
  if (failed.ok()) failed = waited;
  if (failed.ok() && too_many_threads) {
    failed = Status::Make(Status::Kind::kTooLarge,
                          fmt::format("the snapshots of {} hold more than the {} threads a report may read "
                                      "together ({} sets this bound, 0 for none)",
                                      index_path, bounds.report.limit, bounds.report.setting));
  }
  if (!failed.ok()) return failed;
  return out;
}

// Counts the samples, threads, states, classification parts and blocked stacks of `snapshots`
// (sorted by time) into `rep`, and moves the snapshots into it.
void tallySnapshots(std::vector<cpuSnapshot>& snapshots, ProfileReport& rep) {
  // The stack kept for each fingerprint prefix is that of the thread processed last; it is copied
  // once at the end instead of at every thread.
  std::map<std::string, const threaddump::StackLines*> stacks;
  ThreadNameCache names(rep.VornVersion);
  // Where each thread object counts: a thread record shared between samples finds its
  // counters and its stack's place here instead of building their keys again.
  struct Places {
    std::array<int64_t*, 4> counts{};  // by app, flow, pool and status; null where it has none
    int64_t* blocked_stack = nullptr;  // its stack among the blocked ones, when it is BLOCKED
    const threaddump::StackLines** stack = nullptr;
  };
  std::unordered_map<const threaddump::JavaThread*, Places> places;
  int64_t& samples_count = rep.SummaryCounts[kCountSamples];
  for (const auto& snap : snapshots) {
    rep.ProblemsIdentified.insert(rep.ProblemsIdentified.end(), snap.Problems.begin(), snap.Problems.end());
    rep.SamplesTimestamps.push_back(snap.Timestamp);
    rep.CPUByTimestamp[snap.Timestamp] = snap.TotalCPU;
    samples_count++;
    for (const auto& [id, ref] : snap.ThreadPerThreadID) {
      const threaddump::JavaThread& thread = *ref;
      if (!rep.hasCPUByThread && snap.CPUPerThread.count(thread.ThreadID)) rep.hasCPUByThread = true;
      auto [at, added] = places.try_emplace(&thread);
      Places& p = at->second;
      if (added) {
        const ThreadNameParts& parts = names.Classify(thread.Name);
        if (!parts.app.empty()) p.counts[0] = &rep.SummaryCounts[kCountByApp + parts.app];
        if (!parts.flow.empty()) p.counts[1] = &rep.SummaryCounts[kCountByFlow + parts.flow];
        if (!parts.pool.empty()) p.counts[2] = &rep.SummaryCounts[kCountByPool + parts.pool];
        p.counts[3] = &rep.SummaryCounts[kCountByStatus + thread.Status];
        std::string hash = prefix10(thread.StackHash);
        if (thread.Status == "BLOCKED") p.blocked_stack = &rep.BlockedStackHashes[hash];
        p.stack = &stacks[hash];
      }
      for (int64_t* count : p.counts) {
        if (count) ++*count;
      }
      rep.SummaryCounts[kCountThreads]++;
      if (p.blocked_stack) {
        rep.BlockedThreads[thread.TID]++;
        ++*p.blocked_stack;
      }
      *p.stack = &thread.Stack;
    }
  }
  for (const auto& [hash, stack] : stacks) rep.StackHashesByID[hash] = stack->ToStrings();
  for (auto& snap : snapshots) {
    SampleTime t = snap.Timestamp;
    rep.SnapshotByTimestamp.insert_or_assign(t, std::move(snap));
  }
  snapshots.clear();
}

}  // namespace

Result<std::shared_ptr<const ProfileReport>> Profiler::BuildReport() {
  log::Info("Generate report...");
  settings::Settings current = settings::Current();
  ThreadBounds bounds{settings::CountOf(current, settings::Count::kReportSnapshotThreads),
                      settings::CountOf(current, settings::Count::kReportThreads)};
  auto indexed = readIndexedSnapshots(workingFolder_, snapshotPath_, bounds);
  if (!indexed.ok()) return indexed.status();
  std::vector<cpuSnapshot>& snapshots = indexed->snapshots;
  if (snapshots.size() < 2) {
    log::Warning("Can't generate report with {} samples. Skipping.", snapshots.size());
    return std::shared_ptr<const ProfileReport>();
  }
  std::stable_sort(snapshots.begin(), snapshots.end(),
                   [](const cpuSnapshot& a, const cpuSnapshot& b) { return a.Timestamp < b.Timestamp; });

  auto rep = std::make_shared<ProfileReport>();
  rep->Config = Config_;
  rep->VornVersion = indexed->runtime.version;
  rep->Runtime = indexed->runtime;
  rep->TotalSamples = static_cast<int64_t>(snapshots.size());
  rep->FromTime = snapshots.front().Timestamp;
  rep->ToTime = snapshots.back().Timestamp;
  rep->TotalDuration = rep->ToTime - rep->FromTime;
  log::Debug("Analysing {} CPU snapshots...", snapshots.size());
  tallySnapshots(snapshots, *rep);

  log::Debug("Sort {} rep.SamplesTimestamps...", rep->SamplesTimestamps.size());
  std::sort(rep->SamplesTimestamps.begin(), rep->SamplesTimestamps.end());
  rep->ProfileFolder = workingFolder_;
  rep->SnapshotFullpath = snapshotPath_;
  log::Info("Finished report aggregation. {} CPU samples", rep->SamplesTimestamps.size());

  // The lock chains are followed while the consolidated CSV is written: both only read the report.
  platform::TaskGroup chains(1);
  Status started = chains.Add([&rep](std::stop_token) {
    rep->LockChains = RecurringLockChains(*rep);
    return Status::Ok();
  });
  auto csv = rep->SaveToCSV();
  if (Status followed = chains.Wait(); !followed.ok()) return followed;
  if (!started.ok()) rep->LockChains = RecurringLockChains(*rep);
  if (!csv.ok()) return csv.status();
  log::Info("Consolidated CSV {}", *csv);
  rep->aggregatedCSVpath = *csv;
  Report_ = rep;
  return std::shared_ptr<const ProfileReport>(rep);
}

}  // namespace gleaner::profiler
