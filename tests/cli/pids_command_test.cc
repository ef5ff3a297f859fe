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
