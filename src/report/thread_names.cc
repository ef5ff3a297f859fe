/*
 * Names threads from the report's snapshots. SeenRecords counts, for each distinct thread record
 * pointer, how many snapshots hold it and the index of the last one. NameThreads feeds these
 * counts into two MostFrequent tallies, one keyed by thread id and one by TID. Each tally keeps,
 * for each key, the name seen most often, with ties going to the latest sample.
 */
#include "report/thread_names.h"

#include <algorithm>

namespace gleaner::report {

void MostFrequent::Add(const std::string& key, const std::string& text, int64_t times, int64_t order) {
  // A new text starts at (0, 0), so last becomes the larger of 0 and order.
  auto& [count, last] = counts_[key][text];
  count += times;
  last = std::max(last, order);
}

std::map<std::string, std::string> MostFrequent::Result() const {
  std::map<std::string, std::string> out;
  for (const auto& [key, texts] : counts_) {
    const std::pair<const std::string, std::pair<int64_t, int64_t>>* best = nullptr;
    for (const auto& entry : texts) {
      // Pairs compare the count first and then the last sample: with "a" at (2,5) and "b" at
      // (2,7), "b" wins. On fully equal pairs, the strict > keeps the one earlier in map order.
      if (!best || entry.second > best->second) best = &entry;
    }
    if (best) out.emplace(key, best->first);
  }
  return out;
}

std::string TextOf(const std::map<std::string, std::string>& texts, const std::string& key) {
  auto at = texts.find(key);
  return at == texts.end() ? "" : at->second;
}

std::unordered_map<const threaddump::JavaThread*, RecordSeen> SeenRecords(
    const profiler::ProfileReport& report, const std::function<bool(const threaddump::JavaThread&)>& keep) {
  std::unordered_map<const threaddump::JavaThread*, RecordSeen> seen;
  int64_t sample = 0;
  for (const auto& [time, snap] : report.SnapshotByTimestamp) {
    ++sample;
    for (const auto& [id, thread] : snap.ThreadPerThreadID) {
      // Without keep every record counts. Sample indexes start at 1, in SnapshotByTimestamp's
      // order.
      if (keep && !keep(*thread)) continue;
      RecordSeen& s = seen[thread.get()];
      ++s.samples;
      s.last = sample;
    }
  }
  return seen;
}

ThreadNames NameThreads(const profiler::ProfileReport& report) {
  // One look-up per thread sample; the names are copied once per record.
  MostFrequent by_id, by_tid;
  for (const auto& [thread, s] : SeenRecords(report)) {
    by_id.Add(std::to_string(thread->ThreadID), thread->Name, s.samples, s.last);
    by_tid.Add(thread->TID, thread->Name, s.samples, s.last);
  }
  return {by_id.Result(), by_tid.Result()};
}

}  // namespace gleaner::report
