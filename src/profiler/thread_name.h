// Classification of runtime thread names into application, flow and pool, by the naming rules of
// runtime versions 3 and 4. The patterns are compiled once per process; the functions are
// thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

namespace gleaner::profiler {

struct ThreadNameParts {
  std::string app;
  std::string flow;
  std::string pool;
  bool found = false;  // only decides a debug record

  bool operator==(const ThreadNameParts&) const = default;
};

// Applies the version 4 rules when `vorn_version` begins with "4", the version 3 rules when it
// begins with "3"; any other version gives three empty texts and a warning record, given once per
// version in the life of the process. `found` of the result is always false in that case.
// Names are matched as bytes: they need not be valid UTF-8.
ThreadNameParts parseThreadName(std::string_view vorn_version, std::string_view name);
// Lets the next classification under each uncovered version warn again (for tests).
void forgetUncoveredVersionWarnings();

ThreadNameParts parseVorn3ThreadName(std::string_view name);
// parseThreadName for many samples of the same threads: a name is classified once. While debug
// records are shown every call classifies again, so the records stay those of parseThreadName.
// One cache belongs to one thread.
class ThreadNameCache {
 public:
  explicit ThreadNameCache(std::string vorn_version) : version_(std::move(vorn_version)) {}
  // The parts of `name`, valid until the next call.
  const ThreadNameParts& Classify(const std::string& name);

 private:
  std::string version_;
  ThreadNameParts uncached_;
  std::unordered_map<std::string, ThreadNameParts> parts_;
};

ThreadNameParts parseVorn4ThreadName(std::string_view name);

}  // namespace gleaner::profiler
