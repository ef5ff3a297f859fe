/*
 * Tests which account ExecuteJavaBinary runs a JDK tool as. It uses the runtime owner's ids when
 * an identity is given and its own ids when none is given. It refuses to run when it cannot switch
 * accounts or when another account can change the JDK folder. The fixture lays out a JDK whose
 * jcmd is a shell script printing its effective uid, so a real run shows the account. Fake runners
 * record whether anything was started at all.
 */
#include "collectors/java_runner.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "base/strings.h"
#include "testing/fake_runner.h"
#include "testing/temp_dir.h"
#include "testing/test_env.h"
#include "testing/unprivileged.h"

namespace gleaner::collectors {
namespace {
namespace fs = std::filesystem;

// Used as the uid and gid of an unprivileged account, both for running tools and for owning the
// JDK folder.
constexpr uint32_t kNobody = 65534;

// A JDK whose tools print the uid they run as.
class JavaRunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = fs::canonical(dir_.path());
    // Read and search rights for others let the script be reached and run after the switch to
    // kNobody.
    fs::permissions(base_, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    jdk_ = (base_ / "jdk").string();
    jcmd_ = jdk_ + "/bin/jcmd";
    dir_.Write("jdk/bin/jcmd", "#!/bin/sh\nid -u\n");
    fs::permissions(jcmd_, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  }

  testing::TempDir dir_;
  testing::TestEnv env_;
  fs::path base_;
  std::string jdk_;
  std::string jcmd_;
  const platform::Identity nobody_{kNobody, kNobody, {}};
};

TEST_F(JavaRunnerTest, ARuntimeOfAnotherAccountGetsItsToolsRunWithItsIds) {
  if (!testing::RunningAsRoot()) GTEST_SKIP() << "switching accounts needs root";
  JavaRunOutput run = ExecuteJavaBinary(env_.env, jdk_, "jcmd", {"4711", "help"}, nobody_);
  ASSERT_TRUE(run.status.ok()) << run.status.message();
  // The script printed 65534, so it ran with the owner's ids and not root's.
  EXPECT_EQ(run.out, "65534\n");
  // Our own runtime (or none running): our ids.
  run = ExecuteJavaBinary(env_.env, jdk_, "jcmd", {}, std::nullopt);
  ASSERT_TRUE(run.status.ok()) << run.status.message();
  EXPECT_EQ(run.out, std::to_string(geteuid()) + "\n");
}

TEST_F(JavaRunnerTest, AToolThatCannotSwitchDoesNotRunAnotherAccountsTools) {
  testing::FakeRunner runner;
  env_.env.runner = &runner;
  runner.AnswerOk({jcmd_}, "ran");
  // The unprivileged body can tell only through the fake runner whether a start was tried, and no
  // call must be recorded.
  testing::OpenToAll(base_);  // lets the unprivileged body inspect the JDK
  EXPECT_TRUE(testing::RunUnprivileged([&] {
    JavaRunOutput run =
        ExecuteJavaBinary(env_.env, jdk_, "jcmd", {"4711", "help"}, platform::Identity{0, 0, {}});
    EXPECT_EQ(run.status.message(),
              "Error on " + jcmd_ + " [jcmd 4711 help]\n: not running " + jcmd_ +
                  ": the runtime belongs to uid 0 and only root can run programs as another "
                  "account");
    EXPECT_TRUE(runner.calls().empty());
  }));
}

TEST_F(JavaRunnerTest, AJdkAnotherAccountCanChangeNeverRunsWithOurIds) {
  if (!testing::RunningAsRoot()) GTEST_SKIP() << "laying out another account's folder needs root";
  // Making uid 65534 the owner of the bin folder lets that account change the tools.
  ASSERT_EQ(::chown((base_ / "jdk/bin").c_str(), kNobody, kNobody), 0);
  testing::FakeRunner runner;
  env_.env.runner = &runner;
  runner.AnswerOk({jcmd_}, "ran");
  const platform::Identity root{0, 0, {}};
  // Both with no owner and with root as owner, a run is refused before anything starts.
  for (const auto& owner : {std::optional<platform::Identity>(), std::optional<platform::Identity>(root)}) {
    JavaRunOutput run = ExecuteJavaBinary(env_.env, jdk_, "jcmd", {"1"}, owner);
    EXPECT_EQ(run.status.message(), "Error on " + jcmd_ + " [jcmd 1]\n: not running " + jcmd_ + ": " + jdk_ +
                                        "/bin can be changed by uid 65534");
  }
  EXPECT_TRUE(runner.calls().empty());
  // Run as the runtime's owner, that account's own files are no hazard.
  EXPECT_TRUE(ExecuteJavaBinary(env_.env, jdk_, "jcmd", {"1"}, nobody_).status.ok());
  ASSERT_EQ(runner.calls().size(), 1u);
  EXPECT_EQ(runner.options()[0].run_as, nobody_);
}

}  // namespace
}  // namespace gleaner::collectors
