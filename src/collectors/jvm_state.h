// JvmState: what one collection run has learnt about the runtime's JVM, shared by the collectors
// of the run through their context: whether the JVM stopped answering its JDK tools (so that the
// rest of the run does not wait out one bound per tool), and the diagnostic commands it offers
// (from `jcmd <pid> help`). Thread-safe.
#pragma once

#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/status.h"

namespace gleaner::collectors {

class JvmState {
 public:
  // Ok while the JVM answers; else why it was taken as not answering.
  Status Unresponsive() const;
  // Records that the JVM did not answer, and why; only the first reason is kept.
  void MarkUnresponsive(const Status& reason);

  // Records the commands the JVM lists in its `jcmd <pid> help` output.
  void SetCommands(std::set<std::string> commands);
  // Whether the JVM lists `command`; true while its list is not known.
  bool Offers(std::string_view command) const;

 private:
  mutable std::mutex mu_;
  Status unresponsive_;
  std::optional<std::set<std::string>> commands_;
};

// The commands of a `jcmd <pid> help` output: the lines after "The following commands are
// available:" up to the first empty line, trimmed. Empty when the output holds no such list.
std::set<std::string> ParseJcmdHelp(std::string_view help);

}  // namespace gleaner::collectors
