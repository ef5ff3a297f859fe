// The command tree of the tool: banner, global flags, pre-run hook and the six subcommands.
// Main returns the process exit code. Not thread-safe (runs once on the main thread).
#pragma once

namespace gleaner::cli {

int Main(int argc, char** argv);

}  // namespace gleaner::cli
