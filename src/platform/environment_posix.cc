/*
 * Reads the process environment straight from the C library and copies every entry and value into
 * a std::string before returning it.
 */
#include <cstdlib>

#include "platform/environment.h"

extern char** environ;

namespace gleaner::platform {

std::vector<std::string> EnvironmentEntries() {
  std::vector<std::string> entries;
  // When environ itself is null the loop does not run and the list is empty.
  for (char** e = environ; e && *e; ++e) entries.emplace_back(*e);
  return entries;
}

char PathListSeparator() { return ':'; }
std::optional<std::string> EnvironmentValue(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace gleaner::platform
