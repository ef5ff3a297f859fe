#include "platform/subprocess.h"

#include <gtest/gtest.h>

namespace gleaner::platform {
namespace {

TEST(SubprocessTest, CapturesBothOutputsInFullWithoutDeadlock) {
  // Several MiB on both streams at once would block a reader that drains one pipe at a time.
  auto r = DefaultRunner().Run({"python3", "-c",
                                "import sys\nfor i in range(40000):\n  sys.stdout.write('o'*100+'\\n'); "
                                "sys.stderr.write('e'*100+'\\n')"},
                               {});
  ASSERT_TRUE(r.ok()) << r.status().message();
  EXPECT_TRUE(r->Succeeded());
  EXPECT_EQ(r->out.size(), 40000u * 101);
  EXPECT_EQ(r->err.size(), 40000u * 101);
}

TEST(SubprocessTest, ReportsExitStatusAndStartFailure) {
  auto r = DefaultRunner().Run({"sh", "-c", "echo oops >&2; exit 3"}, {});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->exit_code, 3);
  EXPECT_EQ(r->err, "oops\n");
  EXPECT_EQ(r->Describe(), "exit status 3");
  auto missing = DefaultRunner().Run({"/nonexistent/tool"}, {});
  EXPECT_FALSE(missing.ok());
}

TEST(SubprocessTest, ArgumentsAreNotInterpretedByAShell) {
  auto r = DefaultRunner().Run({"printf", "%s|", "a b", "$HOME", ";ls"}, {});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->out, "a b|$HOME|;ls|");
}

TEST(SubprocessTest, TimeoutKillsTheChild) {
  RunOptions options;
  options.timeout = std::chrono::milliseconds(200);
  auto r = DefaultRunner().Run({"sleep", "30"}, options);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->timed_out);
  EXPECT_FALSE(r->Succeeded());
}

}  // namespace
}  // namespace gleaner::platform
