// The names the pages show beside thread ids: for each thread of a profile the name it went by
// most often, by the two ids the pages know threads by, the operating-system thread id (the
// consolidated CSV's "TID" column) and the JVM's tid token (the blocked threads). A thread id
// may be reused by a later thread, and a runtime renames its threads as they take work, so the
// most frequent name is the one a reader recognises. Pure functions of the finished report;
// thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>

#include "profiler/profile_report.h"

namespace gleaner::report {

// Counts texts by key; each key's text is its most frequent one, of equal counts the one counted
// last. One object belongs to one thread.
class MostFrequent {
 public:
  // Counts `text` `times` more for `key`, as seen last at `order` (any increasing number).
  void Add(const std::string& key, const std::string& text, int64_t times, int64_t order);
  // Each key with its most frequent text.
  std::map<std::string, std::string> Result() const;

 private:
  std::map<std::string, std::map<std::string, std::pair<int64_t, int64_t>>> counts_;  // count, order
};

// How often one thread record appears in a report's samples. Threads unchanged from one sample to
// the next share one record, so a long profile has far fewer records than thread samples.
struct RecordSeen {
  int64_t samples = 0;  // the samples that hold the record
  int64_t last = 0;     // the last of them, counting the report's samples from 1
};

// Every thread record of the report's samples that `keep` accepts (all of them without it).
std::unordered_map<const threaddump::JavaThread*, RecordSeen> SeenRecords(
    const profiler::ProfileReport& report,
    const std::function<bool(const threaddump::JavaThread&)>& keep = {});

struct ThreadNames {
  std::map<std::string, std::string> by_id;   // the thread id in decimal -> name
  std::map<std::string, std::string> by_tid;  // the tid token as dumped -> name
};

// The text of `key` in `texts`; empty when it has none.
std::string TextOf(const std::map<std::string, std::string>& texts, const std::string& key);

// The most frequent name of every thread id and tid token of the report's samples.
ThreadNames NameThreads(const profiler::ProfileReport& report);

}  // namespace gleaner::report
