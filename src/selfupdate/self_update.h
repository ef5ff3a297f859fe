// The start-up update check: asks the update service for a newer release of the tool and lets the
// user install or download it. Runs on the main thread before a command.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/status.h"

namespace gleaner::selfupdate {

// The command about to run, as the update service is told about it.
struct InvokedCommand {
  std::string name;  // e.g. "pids"
  // The flags given on the command line (the command's own and the inherited global ones), sorted
  // by long name, each with its value as the command line parser prints it ("true", "9999", "[a,b]").
  std::vector<std::pair<std::string, std::string>> flags;
};

// Returns true when a newer version was installed or downloaded (the caller then asks the user to
// start again), false when the command should run; an error when the installation failed.
Result<bool> selfUpdate(std::string_view version, std::string_view product, std::string_view client,
                        const InvokedCommand& command, const std::vector<std::string>& args);

}  // namespace gleaner::selfupdate
