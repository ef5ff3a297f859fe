// The test the tool makes before it runs, with its own privileges, a program it did not install:
// could an account other than root and the tool's own have written it? Thread-safe (keeps no
// state).
#pragma once

#include <string>
#include <string_view>

#include "base/status.h"
#include "platform/identity.h"

namespace gleaner::platform {

// The program's path with every link resolved, when the file and each folder above it can be
// changed by root and `me` only: each is owned by uid 0 or me.uid; writable by its group only when
// that group is gid 0 or me.gid and no access list names others; writable by every account only
// when it is a folder with the sticky bit (where no one can replace an entry owned by someone
// else). Run the returned path, not `program`, so that what was checked is what runs: nothing on
// it can be swapped by another account.
// Errors: "<path> can be changed by uid <N>" (or "by group <N>", "by any account", "by the
// accounts its access list names"), "<program>: not a regular file", or the failure to resolve or
// inspect the path.
Result<std::string> ResolveTrustedProgram(const std::string& program, const Identity& me);

// The search path used when PATH is unset or empty.
inline constexpr const char* kDefaultSearchPath = "/usr/local/bin:/usr/bin:/bin";

// The program called `name` (no "/" in it) as a shell would find it in `search_path` (folders
// separated by ":"), checked as ResolveTrustedProgram checks it: the first executable regular file
// of that name in a folder of the list. Only absolute folders are searched: an empty entry and
// a relative one (".", "bin") name the current folder or one below it, which may be anyone's.
// Errors: "exec: \"<name>\": executable file not found in $PATH" (kind kNotFound) when no
// folder has it; "not running <name>: <why it is not trusted>" when the one found is not trusted
// (later folders are not searched: what would run is refused, not replaced).
Result<std::string> FindTrustedProgram(std::string_view name, std::string_view search_path,
                                       const Identity& me);

}  // namespace gleaner::platform
