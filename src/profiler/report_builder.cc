// Profiler::BuildReport and the readers of the files a profile folder holds.
#include <algorithm>
#include <array>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "base/logger.h"
#include "base/strings.h"
#include "fsutil/line_reader.h"
#include "fsutil/paths.h"
#include "platform/files.h"
#include "platform/task_group.h"
#include "profiler/compact_time.h"
#include "profiler/lock_history.h"
#include "profiler/profiler.h"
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

// Splits at commas into at most `n` fields; the last keeps any further commas.
std::vector<std::string_view> splitN(std::string_view text, size_t n) {
  std::vector<std::string_view> out;
  while (out.size() + 1 < n) {
    size_t comma = text.find(',');
    if (comma == std::string_view::npos) break;
    out.push_back(text.substr(0, comma));
    text.remove_prefix(comma + 1);
  }
  out.push_back(text);
  return out;
}

// A file named by the index must lie directly in the profile folder. Folders are passed around
// and opened by others, so a name that leads elsewhere is refused.
bool namesFileInFolder(std::string_view name) {
  return !name.empty() && name.find('/') == std::string_view::npos &&
         name.find('\\') == std::string_view::npos && name.find("..") == std::string_view::npos;
}

std::string prefix10(const std::string& hash) { return hash.substr(0, 10); }

}  // namespace

Result<cpuSnapshot> parseCPUSnapshot(const std::string& path, threaddump::ThreadMemo& memo) {
  // The memory of the previous dump read on this thread: a fresh buffer for every file costs more
  // in page faults than copying the dump into it. Kept only while it is of a usual size.
  thread_local std::string spare;
  auto reading = threaddump::ReadCPUSnapshotFile(path, std::move(spare));
  if (!reading.ok()) return reading.status();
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

Result<vornProcessSnapshot> parseVornProcessSnapshot(const std::string& path) {
  auto in = openLines(path);
  if (!in.ok()) return in.status();
  vornProcessSnapshot out;
  std::string line;
  while (true) {
    auto more = readLine(*in, path, &line);
    if (!more.ok()) return more.status();
    if (!*more) break;
    size_t eq = line.find('=');
    std::string key = line.substr(0, eq);
    std::vector<std::string> parts = {key};
    if (eq != std::string::npos) parts.push_back(line.substr(eq + 1));
    log::Debug("Vorn process file: {}", strings::BracketList(parts));
    if (key == "vorn_version" && parts.size() == 2) {
      log::Debug("Vorn process file: Vorn version found {}", parts[1]);
      out.VornVersion = parts[1];
      break;
    }
  }
  return out;
}

namespace {

// What the snapshot index leads to: the CPU snapshots (in no order) and the runtime's version.
struct indexedSnapshots {
  std::vector<cpuSnapshot> snapshots;
  std::string vorn_version;
};

// Reads the snapshot index of `folder` at `index_path` and parses the CPU snapshots it names, on
// several threads. A snapshot too large to read is left out with a warning; any other failure ends
// the reading with its error.
Result<indexedSnapshots> readIndexedSnapshots(const std::string& folder, const std::string& index_path) {
  auto index = openLines(index_path);
  if (!index.ok()) return index.status();
  std::string line;
  // The header, whatever it holds.
  if (auto header = index->Read(&line); !header.ok()) return header.status();
  log::Debug("Scanning {}...", index_path);

  std::mutex snapshots_mu;
  indexedSnapshots out;
  threaddump::ThreadMemo memo(kMaxMemoBytes);
  Status failed;
  platform::TaskGroup group(parallelParses());
  while (failed.ok()) {
    auto more = readLine(*index, index_path, &line);
    if (!more.ok()) failed = more.status();
    if (!more.ok() || !*more) break;
    auto fields = splitN(line, 4);
    if (fields.size() < 4) {
      failed = Status::Error("Snapshot line hasn't 4 fields");
      break;
    }
    auto time = ParseCompactTime(fields[2]);
    if (!time) {
      failed = Status::Errorf("Can't read time {}", fields[2]);
      break;
    }
    std::string_view type = fields[0];
    std::string_view name = fields[1];
    bool known = type == "cpu" || type == "apps" || type == "logs" || type == "os" || type == "vorn";
    if (known && !namesFileInFolder(name)) {
      log::Warning("Snapshot line names a file outside the profile folder, skipped: {}", line);
      continue;
    }
    std::string path = fsutil::JoinPath({folder, name});
    if (type == "cpu") {
      Status added =
          group.Add([path, sample_time = *time, &snapshots_mu, &out, &memo](std::stop_token) -> Status {
            auto snap = parseCPUSnapshot(path, memo);
            if (!snap.ok() && snap.status().Is(Status::Kind::kTooLarge)) {
              log::Warning("{}: not read, the report goes on without it", snap.status().message());
              return Status::Ok();
            }
            if (!snap.ok()) return snap.status();
            snap->Timestamp = sample_time;
            std::lock_guard lock(snapshots_mu);
            out.snapshots.push_back(std::move(*snap));
            return Status::Ok();
          });
      if (!added.ok()) failed = Status::Errorf("parallel group failed. {}", added.message());
      log::Debug("snapshot.txt CPU : {}", line);
    } else if (type == "apps") {
      log::Debug("snapshot.txt Apps: {}", line);
    } else if (type == "logs") {
      log::Debug("snapshot.txt Logs: {}", line);
    } else if (type == "os") {
      log::Debug("snapshot.txt OS  : {}", line);
    } else if (type == "vorn") {
      log::Debug("snapshot.txt Vorn: {}", line);
      auto vorn = parseVornProcessSnapshot(path);
      if (!vorn.ok()) {
        failed = vorn.status();
        break;
      }
      out.vorn_version = vorn->VornVersion;
    } else {
      log::Warning("Line not recognized: {}", line);
    }
  }
  Status waited = group.Wait();
  if (failed.ok()) failed = waited;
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
  auto indexed = readIndexedSnapshots(workingFolder_, snapshotPath_);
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
  rep->VornVersion = indexed->vorn_version;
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
