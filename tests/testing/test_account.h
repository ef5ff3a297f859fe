// A local account for tests that need a process of an account other than root and "nobody" (a
// runtime that writes files as itself): "gleaner-test", a system account without a home or a login
// shell. It is created on first use when the tests run as root, and kept: test programs that run at
// the same time share it, and a later run finds it.
#pragma once

#include <optional>
#include <string>

namespace gleaner::testing {

struct TestAccount {
  std::string name;
  unsigned uid = 0;
  unsigned gid = 0;
};

// The account, created when missing; nullopt with the reason in `error` when it cannot be (the
// tests do not run as root, or useradd failed).
std::optional<TestAccount> EnsureTestAccount(std::string* error);

}  // namespace gleaner::testing
