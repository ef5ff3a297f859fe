/*
 * Runs the lock analysis on every sample in time order and folds each deadlock and chain into a
 * map entry keyed by its kind and threads. Each entry counts sightings and tracks runs over
 * consecutive sample indices, keeping the longest run. RecurringLockChains then drops entries
 * whose longest run is under min_run, averages the head's CPU and sorts. FormatRecurringLockChains
 * turns the result into console lines.
 */
#include "profiler/lock_history.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "base/text_cleaner.h"
#include "profiler/profiler.h"
#include "threaddump/lock_graph.h"

namespace gleaner::profiler {
namespace {

using threaddump::JavaThread;
using threaddump::LockWait;

struct Tracked {
  RecurringLockChain chain;
  size_t last_index = 0;
  int64_t run = 0;  // samples of the current run
  SampleTime run_start;
  double head_cpu_sum = 0;
};

// The key is the kind letter followed by each waiter's TID and name. For a chain, the final holder
// is appended because it waits on no one; a deadlock's key lists only its waiters.
std::string keyOf(char kind, const std::vector<LockWait>& links) {
  std::string key(1, kind);
  for (const LockWait& w : links) key += fmt::format("|{}\x1f{}", w.waiter->TID, w.waiter->Name);
  if (kind == 'C') key += fmt::format("|{}\x1f{}", links.back().holder->TID, links.back().holder->Name);
  return key;
}

void record(std::map<std::string, Tracked>& tracked, char kind, const std::vector<LockWait>& links,
            size_t index, SampleTime time, const cpuSnapshot& snap) {
  Tracked& t = tracked[keyOf(kind, links)];
  RecurringLockChain& c = t.chain;
  // Thread names and the deadlock flag are set on the first sighting only; the key already pins
  // the threads.
  if (c.samples == 0) {
    c.deadlock = kind == 'D';
    for (const LockWait& w : links) c.threads.push_back(w.waiter->Name);
    c.threads.push_back(links.back().holder->Name);
  }
  // A run restarts when the previous sighting was not the sample just before this one. Example:
  // seen in samples 3, 4 and 6; at 6, 4+1≠6, so the run resets to 1 and the longest stays 2
  // (samples 3–4).
  if (c.samples == 0 || t.last_index + 1 != index) {
    t.run_start = time;
    t.run = 0;
  }
  ++t.run;
  // The comparison is strict, so among equally long runs the earliest is kept.
  if (t.run > c.run_samples) {
    c.run_samples = t.run;
    c.run_first = t.run_start;
    c.run_last = time;
    c.longest = time - t.run_start;
  }
  ++c.samples;
  t.last_index = index;
  const JavaThread& head = *links.back().holder;
  c.head_state = head.Status;
  auto share = snap.CPUPerThread.find(head.ThreadID);
  if (share != snap.CPUPerThread.end()) t.head_cpu_sum += share->second;
}

std::string timeOfDay(SampleTime t) {
  // This is the seconds into the UTC day, wrapped into 0..86399 for times before the epoch; 3725 s
  // gives "01:02:05".
  int64_t s = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count() % 86400;
  if (s < 0) s += 86400;
  return fmt::format("{:02}:{:02}:{:02}", s / 3600, s / 60 % 60, s % 60);
}

}  // namespace

std::vector<RecurringLockChain> RecurringLockChains(const ProfileReport& report, int64_t min_run) {
  std::map<std::string, Tracked> tracked;
  size_t index = 0;
  for (const auto& [time, snap] : report.SnapshotByTimestamp) {
    ++index;
    std::vector<const JavaThread*> threads;
    threads.reserve(snap.ThreadPerThreadID.size());
    for (const auto& [id, ref] : snap.ThreadPerThreadID) threads.push_back(ref.get());
    threaddump::LockAnalysis analysis = threaddump::AnalyzeLocks(threads);
    for (const auto& d : analysis.deadlocks) record(tracked, 'D', d.cycle, index, time, snap);
    for (const auto& c : analysis.chains) record(tracked, 'C', c.links, index, time, snap);
  }
  std::vector<RecurringLockChain> out;
  for (auto& [key, t] : tracked) {
    if (t.chain.run_samples < min_run) continue;
    t.chain.head_cpu = t.head_cpu_sum / static_cast<double>(t.chain.samples);
    out.push_back(std::move(t.chain));
  }
  // The stable sort keeps the map's key order among ties.
  std::stable_sort(out.begin(), out.end(), [](const RecurringLockChain& a, const RecurringLockChain& b) {
    if (a.deadlock != b.deadlock) return a.deadlock;
    if (a.longest != b.longest) return a.longest > b.longest;
    return a.samples > b.samples;
  });
  return out;
}

std::string FormatRecurringLockChains(const std::vector<RecurringLockChain>& chains, size_t shown) {
  if (chains.empty()) return "No lock chain held through consecutive samples.\n";
  std::string out = "Lock chains that held through consecutive samples:\n";
  for (size_t i = 0; i < chains.size() && i < shown; ++i) {
    const RecurringLockChain& c = chains[i];
    std::vector<std::string> names;
    for (const std::string& n : c.threads)
      names.push_back("\"" + text::Clean(n, text::Policy::kTable) + "\"");
    out += fmt::format("  {} for at least {} ({} samples in a row from {} to {}; seen in {} samples): {}",
                       c.deadlock ? "Deadlock" : "Chain", compactDuration(c.longest), c.run_samples,
                       timeOfDay(c.run_first), timeOfDay(c.run_last), c.samples, fmt::join(names, " -> "));
    // Only chains get the head's state and CPU.
    if (!c.deadlock)
      out +=
          fmt::format(" (head {}, CPU {:.1f}%)", text::Clean(c.head_state, text::Policy::kTable), c.head_cpu);
    out += "\n";
  }
  if (chains.size() > shown) out += fmt::format("  ... and {} more.\n", chains.size() - shown);
  return out;
}

}  // namespace gleaner::profiler
