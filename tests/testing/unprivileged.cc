/*
 * Detects root by effective uid and runs a test body either inline or in a forked child that drops
 * to nobody; the child's exit code reports success.
 */
#include "testing/unprivileged.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace gleaner::testing {

bool RunningAsRoot() { return geteuid() == 0; }

bool RunUnprivileged(const std::function<void()>& body) {
  if (!RunningAsRoot()) {
    body();
    return !::testing::Test::HasFailure();
  }
  // Flushes stdio buffers before fork so that buffered output is not written twice, once by each
  // process.
  std::fflush(nullptr);
  pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    constexpr uid_t kNobody = 65534;
    // Exit code 3 marks a failed switch; any nonzero exit makes the parent return false.
    if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(3);
    body();
    std::fflush(nullptr);
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  pid_t got;
  do {
    got = waitpid(child, &status, 0);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void OpenToAll(const std::filesystem::path& folder) {
  std::filesystem::permissions(folder, std::filesystem::perms::all, std::filesystem::perm_options::add);
}

}  // namespace gleaner::testing
