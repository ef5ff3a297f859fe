// The process exit statuses of the tool, in one place.
#pragma once

namespace gleaner {

// The command completed, also after it logged errors and stopped early.
inline constexpr int kExitOk = 0;
// A command line that does not parse, a fatal log record, a download without process and home.
inline constexpr int kExitFailure = 1;
// The user pressed Ctrl-C during a command that ends on it (128 + SIGINT, as shells report it).
inline constexpr int kExitInterrupted = 130;

}  // namespace gleaner
