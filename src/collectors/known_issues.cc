#include "collectors/known_issues.h"

namespace gleaner::collectors {

// Placeholders until these collectors are built.
Result<std::string> KnownIssues(const Context&, const discovery::VornProcess&, const std::string&) {
  return Status::Error("KnownIssues is not available in this build yet");
}

}  // namespace gleaner::collectors
