// The process exit statuses of the tool, in one place.
#pragma once

namespace gleaner {

// The command completed, also when some of its collectors failed (the manifest says which).
inline constexpr int kExitOk = 0;
// The command could not do its job (a fatal record says why), or the command line does not parse.
inline constexpr int kExitFailure = 1;
// The user pressed Ctrl-C during a command that ends on it (128 + SIGINT, as shells report it).
inline constexpr int kExitInterrupted = 130;

// The status of a command ended by `signal` (SIGINT, SIGTERM, SIGHUP): 128 + its number, as
// shells report a process that a signal ended.
constexpr int ExitForSignal(int signal) { return 128 + signal; }

}  // namespace gleaner
