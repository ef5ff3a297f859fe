/*
 * Looks the shared test account up by name and, when it is missing and the process is root,
 * creates it with useradd through the real command runner. It then looks it up again, so the
 * result comes from the account database and not from the command's outcome.
 */
#include "testing/test_account.h"

#include <pwd.h>
#include <unistd.h>

#include <vector>

#include "testing/test_env.h"
#include "testing/unprivileged.h"

namespace gleaner::testing {
namespace {

constexpr const char* kName = "gleaner-test";

std::optional<TestAccount> lookup() {
  struct passwd pw;
  struct passwd* found = nullptr;
  std::vector<char> buf(16384);
  // A failed call and a null `found` both mean there is no such account, so both give nullopt.
  if (getpwnam_r(kName, &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr) return std::nullopt;
  return TestAccount{kName, found->pw_uid, found->pw_gid};
}

}  // namespace

std::optional<TestAccount> EnsureTestAccount(std::string* error) {
  if (auto account = lookup()) return account;
  if (!RunningAsRoot()) {
    *error = "creating the test account needs root";
    return std::nullopt;
  }
  platform::RunOptions options;
  options.timeout = std::chrono::seconds(60);
  auto made = RealParts().runner->Run({"useradd", "--system", "--no-create-home", "--home-dir",
                                       "/nonexistent", "--shell", "/usr/sbin/nologin", kName},
                                      options);
  // Another test program may have made it meanwhile: the look-up decides.
  if (auto account = lookup()) return account;
  *error = made.ok() ? "useradd " + std::string(kName) + ": " + made->Describe() + " " + made->err
                     : made.status().message();
  return std::nullopt;
}

}  // namespace gleaner::testing
