// The names the pages show beside thread ids: for each thread of a profile the name it went by
// most often, by the two ids the pages know threads by, the operating-system thread id (the
// consolidated CSV's "TID" column) and the JVM's tid token (the blocked threads). A thread id
// may be reused by a later thread, and a runtime renames its threads as they take work, so the
// most frequent name is the one a reader recognises. Pure functions of the finished report;
// thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <string>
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

struct ThreadNames {
  std::map<std::string, std::string> by_id;   // the thread id in decimal -> name
  std::map<std::string, std::string> by_tid;  // the tid token as dumped -> name
};

// The most frequent name of every thread id and tid token of the report's samples.
ThreadNames NameThreads(const profiler::ProfileReport& report);

}  // namespace gleaner::report
