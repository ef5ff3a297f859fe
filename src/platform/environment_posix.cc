#include "platform/environment.h"

extern char** environ;

namespace gleaner::platform {

std::vector<std::string> EnvironmentEntries() {
  std::vector<std::string> entries;
  for (char** e = environ; e && *e; ++e) entries.emplace_back(*e);
  return entries;
}

char PathListSeparator() { return ':'; }

}  // namespace gleaner::platform
