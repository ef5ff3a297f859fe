// The tool's command tree: the banner, the root command "gleaner" with its global flags, the six
// subcommands in their fixed order with aliases, help texts and flags, and the pre-run hook (debug
// switch and start-up update check). Main returns the process exit code. Not thread-safe: runs
// once on the main thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "cli/commands.h"
#include "cmdline/command_tree.h"
#include "platform/env.h"

namespace gleaner::cli {

// The start-up banner: four lines of large letters ending in "collector" and "v<version>", and an
// empty line.
std::string Banner();

// Whether the pre-run hook asks the update service: not with --script, and not before the
// "update" and "help" commands.
bool ShouldCheckForUpdate(bool script, std::string_view command_name);

// The command tree, its global flags bound to session.globals and the others to flag records
// owned by the tree; its actions use `session`, which must outlive the tree. Error: "can't setup
// flag" when the hidden flags cannot be hidden.
Result<std::unique_ptr<cmdline::Command>> NewRootCommand(Session& session);

// Runs the command line with `env` and returns the exit code. With --prof mem and no heap
// sampling set, first starts the program again with it (selfprofile::PrepareHeapSampling). Prints
// the banner, then runs the command: a command line that does not parse gives 1 after its error
// message is printed again on standard output; a command that returns a failure gives 1 after
// the failure's text is logged as the fatal record; otherwise the command's exit code.
int Main(const platform::Env& env, int argc, char** argv);

}  // namespace gleaner::cli
