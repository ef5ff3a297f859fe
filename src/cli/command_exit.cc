// How the commands turn their outcomes into exit codes.
#include "base/exit_codes.h"
#include "cli/commands.h"
#include "prompt/prompt.h"

namespace gleaner::cli {

Result<int> EndOn(const Status& status) {
  if (prompt::IsInterrupt(status)) return kExitInterrupted;
  return status;
}

Result<int> CollectionExit(const Result<collection::Collected>& collected) {
  if (!collected.ok()) return collected.status();
  if (collected->signal != 0) return ExitForSignal(collected->signal);
  return collected->packaged.ok() ? kExitOk : kExitFailure;
}

}  // namespace gleaner::cli
