// Starting the running program again in place of this process, for settings that a library reads
// only when a process starts (the allocator's heap sampling). Call it before any other thread runs.
#pragma once

#include <string>
#include <vector>

#include "base/status.h"

namespace gleaner::platform {

// Replaces this process with a new start of the same program file, keeping the process id, the
// open descriptors that are not close-on-exec and the environment, with `name` set to `value` in
// the environment, and with the arguments `argv` (its name first). Returns only when that failed:
// "restart <program>: <reason>" (the environment then holds `name`).
Status ExecuteSelf(const std::vector<std::string>& argv, const std::string& name, const std::string& value);

}  // namespace gleaner::platform
