#include "report/thread_names.h"

#include <algorithm>
#include <unordered_map>

namespace gleaner::report {

void MostFrequent::Add(const std::string& key, const std::string& text, int64_t times, int64_t order) {
  auto& [count, last] = counts_[key][text];
  count += times;
  last = std::max(last, order);
}

std::map<std::string, std::string> MostFrequent::Result() const {
  std::map<std::string, std::string> out;
  for (const auto& [key, texts] : counts_) {
    const std::pair<const std::string, std::pair<int64_t, int64_t>>* best = nullptr;
    for (const auto& entry : texts) {
      if (!best || entry.second > best->second) best = &entry;
    }
    if (best) out.emplace(key, best->first);
  }
  return out;
}

ThreadNames NameThreads(const profiler::ProfileReport& report) {
  // Threads unchanged from one sample to the next share one record: count the records first, so
  // that a long profile costs one look-up per thread sample and the names are copied once.
  struct Seen {
    int64_t samples = 0;
    int64_t last = 0;
  };
  std::unordered_map<const threaddump::JavaThread*, Seen> seen;
  int64_t sample = 0;
  for (const auto& [time, snap] : report.SnapshotByTimestamp) {
    ++sample;
    for (const auto& [id, thread] : snap.ThreadPerThreadID) {
      Seen& s = seen[thread.get()];
      ++s.samples;
      s.last = sample;
    }
  }
  MostFrequent by_id, by_tid;
  for (const auto& [thread, s] : seen) {
    by_id.Add(std::to_string(thread->ThreadID), thread->Name, s.samples, s.last);
    by_tid.Add(thread->TID, thread->Name, s.samples, s.last);
  }
  return {by_id.Result(), by_tid.Result()};
}

}  // namespace gleaner::report
