// How the commands turn their outcomes into exit codes.
#include "base/console_output.h"
#include "base/exit_codes.h"
#include "base/json.h"
#include "cli/commands.h"
#include "prompt/prompt.h"

namespace gleaner::cli {

// A Ctrl-C at a question ends the command with the quiet interrupted exit; any other status is
// passed back as it stands.
Result<int> EndOn(const Status& status) {
  if (prompt::IsInterrupt(status)) return kExitInterrupted;
  return status;
}

Result<int> CollectionExit(const Result<collection::Collected>& collected) {
  if (!collected.ok()) return collected.status();
  // The JSON document is printed before the exit is chosen, so it also appears when a signal
  // stopped the run or the zip could not be written.
  if (console::JsonMode()) {
    console::PrintResult(json::Indented(collection::CollectionResult(collected->bundle, collected->manifest,
                                                                     collected->packaged, collected->signal,
                                                                     collected->duration)));
  }
  // A signal decides the exit whatever the packaging outcome was.
  if (collected->signal != 0) return ExitForSignal(collected->signal);
  return collected->packaged.ok() ? kExitOk : kExitFailure;
}

}  // namespace gleaner::cli
