#include <gtest/gtest.h>

#include "cli/commands.h"
#include "testing/fake_proc.h"
#include "testing/fake_runner.h"
#include "testing/log_capture.h"
#include "testing/sample_home.h"
#include "testing/temp_dir.h"
#include "testing/test_env.h"

namespace gleaner::cli {
namespace {

TEST(PidsCommandTest, OneLinePerRuntimeInDetectionOrder) {
  testing::TempDir disk;
  std::string home = (disk.path() / "vorn").string();
  testing::BuildSampleHome(home);
  testing::FakeProc proc;
  testing::FakeRunner runner;  // no java to ask for versions
  testing::TestEnv env;
  env.env.system = &proc.system();
  env.env.runner = &runner;
  testing::LogCapture logs;
  proc.AddProcess(300, "java -Dvorn.home=" + home + " -jar boot.jar");
  proc.AddProcess(301, "java -jar unrelated.jar");
  proc.AddProcess(302, "java -Dvorn.home=/no/such/home -jar boot.jar");  // no boot jar: no version
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(RunPids(Session{env.env, {}, {}}).value_or(-1), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "300 4.4.0 " + home + "\n302  /no/such/home\n");
  EXPECT_EQ(logs.Count("] {30"), 2u);  // one debug record per runtime
}

// A runtime's home comes from its command line, which its owner wrote: it is shown with its escapes
// and line breaks visible, so that it can neither drive the terminal nor add a line of its own.
TEST(PidsCommandTest, HomesAreShownCleaned) {
  testing::FakeProc proc;
  testing::TestEnv env;
  env.env.system = &proc.system();
  testing::FakeRunner runner;
  env.env.runner = &runner;
  proc.AddProcessArgs(300, {"java", "-Dvorn.home=/opt/\x1b]0;owned\x07vorn\x1b[2J", "-jar", "boot.jar"});
  proc.AddProcessArgs(301, {"java", "-Dvorn.home=/opt/a\n999", "-jar", "boot.jar"});
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(RunPids(Session{env.env, {}, {}}).value_or(-1), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "300  /opt/\\x1b]0;owned\\x07vorn\\x1b[2J\n301  /opt/a\\x0a999\n");
}

TEST(PidsCommandTest, NothingWithoutRuntimes) {
  testing::FakeProc proc;
  testing::TestEnv env;
  env.env.system = &proc.system();
  proc.AddProcess(301, "java -jar unrelated.jar");
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(RunPids(Session{env.env, {}, {}}).value_or(-1), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

}  // namespace
}  // namespace gleaner::cli
