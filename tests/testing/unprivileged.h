// Runs a test body under an account that permission bits apply to, so that tests of unreadable
// files and folders also mean something when the suite runs as root (as in CI).
#pragma once

#include <filesystem>
#include <functional>

namespace gleaner::testing {

// Whether the tests run with root's privileges (permission bits do not stop reading).
bool RunningAsRoot();

// Runs `body` in this process when not root. As root, runs it in a child process switched to the
// account "nobody" (uid and gid 65534) and waits for it. Failed expectations inside `body` are
// printed by the child; the call returns false when `body` failed (or the child could not run).
// Whatever `body` reads or writes must be reachable by that account: see OpenToAll.
bool RunUnprivileged(const std::function<void()>& body);

// Gives everyone read, write and search permission on `folder` itself (not its contents).
void OpenToAll(const std::filesystem::path& folder);

}  // namespace gleaner::testing
