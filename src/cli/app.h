// The tool's command tree: the banner, the root command "gleaner" with its global flags, the six
// subcommands in their fixed order with aliases, help texts and flags, and the pre-run hook (debug
// switch and start-up update check). Main returns the process exit code. Not thread-safe: runs
// once on the main thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "cmdline/command_tree.h"

namespace gleaner::cli {

// The start-up banner: four lines of large letters ending in "collector" and "v<version>", and an
// empty line.
std::string Banner();

// Whether the pre-run hook asks the update service: not with --script, and not before the
// "update" and "help" commands.
bool ShouldCheckForUpdate(bool script, std::string_view command_name);

// The command tree, its flags bound to Globals() and to flag records owned by the tree.
std::unique_ptr<cmdline::Command> NewRootCommand();

// Prints the banner, runs the command line and returns the exit code (1 for a command line that
// does not parse, after printing its error message again on standard output).
int Main(int argc, char** argv);

}  // namespace gleaner::cli
