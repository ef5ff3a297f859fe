// Classification of runtime thread names into application, flow and pool, by the naming rules of
// runtime versions 3 and 4. The patterns are compiled once per process; the functions are
// thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace gleaner::profiler {

struct ThreadNameParts {
  std::string app;
  std::string flow;
  std::string pool;
  bool found = false;  // only decides a debug record

  bool operator==(const ThreadNameParts&) const = default;
};

// Applies the version 4 rules when `vorn_version` begins with "4", the version 3 rules when it
// begins with "3"; any other version gives three empty texts and a warning record. `found` of the
// result is always false in that case.
ThreadNameParts parseThreadName(std::string_view vorn_version, std::string_view name);

ThreadNameParts parseVorn3ThreadName(std::string_view name);
ThreadNameParts parseVorn4ThreadName(std::string_view name);

}  // namespace gleaner::profiler
