// The time bounds of the JDK tools, with real programs that never end.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "base/settings.h"
#include "base/strings.h"
#include "collectors/java_runner.h"
#include "collectors/jvm.h"
#include "testing/temp_dir.h"
#include "testing/test_env.h"

namespace gleaner::collectors {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;

// Whether process `pid` still exists (a zombie counts as gone).
bool alive(const std::string& pid) {
  // The state letter follows the ") " that closes the command name; rfind is used because the name
  // itself may contain ')'. For example, in "1234 (sleep) S", close is 11 and stat[13] is 'S'. An
  // empty read means the process does not exist.
  std::string stat = ReadFile(fs::path("/proc") / pid / "stat");
  if (stat.empty()) return false;
  size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// Whether process `pid` is gone within `limit` (a killed process takes a moment to end).
bool endsWithin(const std::string& pid, std::chrono::seconds limit) {
  // Polls every 10 ms until the process is gone or the deadline passes.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (alive(pid)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// A JDK whose jstack and jmap ignore SIGTERM and never end; each leaves a child of its own
// (sleep) whose pid it writes, and jmap first writes part of the dump file as a JVM would.
class ToolBoundTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The script ignores SIGTERM, starts a background sleep, writes that child's pid to
    // <dir>/<tool name>.pid, and waits for it. Only a kill aimed at the whole process group ends
    // both the script and the sleep.
    const std::string hang =
        "trap '' TERM\nsleep 300 &\necho $! > '" + dir_.str() + "'/$(basename \"$0\").pid\nwait\n";
    dir_.Write("jdk/bin/jstack", "#!/bin/sh\n" + hang);
    // ${1#*file=} strips everything up to "file=" in the first argument, leaving the dump path.
    // The script writes a header there before it hangs, so a partial file exists when the bound
    // runs out.
    dir_.Write("jdk/bin/jmap", "#!/bin/sh\nprintf 'JAVA PROFILE 1.0.2' > \"${1#*file=}\"\n" + hang);
    for (const char* tool : {"jstack", "jmap"})
      fs::permissions(dir_.path() / "jdk/bin" / tool, fs::perms::owner_all);
    vp_.Pid = 4711;
    vp_.JavaSdkHome = dir_.str() + "/jdk";
    work_ = dir_.str() + "/work";
    fs::create_directories(work_);
    settings::Settings s = settings::Defaults();
    // Both bounds are set to one second so the tests end quickly.
    s.jdk_tool_timeout = "1";
    s.heap_dump_timeout = "1";
    settings::ReplaceForTesting(s);
  }
  void TearDown() override { settings::ReplaceForTesting(std::nullopt); }

  testing::TempDir dir_;
  testing::TestEnv env_;
  discovery::VornProcess vp_;
  std::string work_;
  // Declared after env_, so env_ is already constructed when ctx_ is initialized, since members
  // are initialized in declaration order.
  Context ctx_{env_.env};
};

TEST_F(ToolBoundTest, AThreadDumpPastItsBoundIsKilledWithItsGroup) {
  Result<std::string> got = TakeThreadDump(ctx_, vp_, work_);
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(got.status().Is(Status::Kind::kTimeout)) << got.status().message();
  EXPECT_TRUE(strings::EndsWith(got.status().message(),
                                ": jstack did not end within 1 s and was killed (GLEANER_JDK_TOOL_TIMEOUT "
                                "sets this bound in seconds, 0 for none); kill -3 4711 makes the JVM print "
                                "its threads into its own standard output"))
      << got.status().message();
  // No thread dump file is left behind by a killed jstack.
  EXPECT_FALSE(fs::exists(work_ + "/threaddump_4711.txt"));
  const std::string child = std::string(strings::TrimSpace(ReadFile(dir_.path() / "jstack.pid")));
  ASSERT_FALSE(child.empty());
  // The sleep child outliving the script would show that the kill reached only the tool and not
  // its group.
  EXPECT_TRUE(endsWithin(child, std::chrono::seconds(10))) << "the tool's own child is killed with it";
}

TEST_F(ToolBoundTest, AHeapDumpPastItsBoundLeavesNoPartialFile) {
  Result<std::string> got = TakeHeapDump(ctx_, vp_, work_);
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(got.status().Is(Status::Kind::kTimeout)) << got.status().message();
  EXPECT_TRUE(strings::Contains(got.status().message(),
                                "jmap did not end within 1 s and was killed (GLEANER_HEAP_DUMP_TIMEOUT sets"))
      << got.status().message();
  EXPECT_TRUE(strings::EndsWith(got.status().message(),
                                "; the partial heap dump " + work_ + "/heapdump_4711.hprof was removed"))
      << got.status().message();
  // The work folder must be empty: the partial hprof is removed and nothing else is left.
  EXPECT_TRUE(fs::is_empty(work_));
}

TEST_F(ToolBoundTest, AStopKillsTheToolAtOnce) {
  std::stop_source stop;
  // The stop is requested before the call, so the tool is stopped as soon as it starts.
  stop.request_stop();
  settings::Settings s = settings::Defaults();  // bounds far away: only the stop can end it
  settings::ReplaceForTesting(s);
  Result<std::string> got = TakeThreadDump(Context(env_.env, nullptr, stop.get_token()), vp_, work_);
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(got.status().Is(Status::Kind::kInterrupted)) << got.status().message();
  EXPECT_TRUE(strings::EndsWith(got.status().message(), ": jstack was stopped: the run was interrupted"))
      << got.status().message();
}

TEST(ToolBoundOfTest, EachToolHasItsSetting) {
  settings::ReplaceForTesting(settings::Defaults());
  struct Case {
    const char* tool;
    const char* setting;
    int64_t seconds;
  };
  // jmap has its own, longer heap dump bound; jcmd and jstack share the JDK tool bound; other
  // commands fall back to the general command bound.
  const Case kCases[] = {{"jcmd", "GLEANER_JDK_TOOL_TIMEOUT", 120},
                         {"jstack", "GLEANER_JDK_TOOL_TIMEOUT", 120},
                         {"jmap", "GLEANER_HEAP_DUMP_TIMEOUT", 1800},
                         {"java", "GLEANER_COMMAND_TIMEOUT", 300},
                         {"sar", "GLEANER_COMMAND_TIMEOUT", 300}};
  for (const Case& c : kCases) {
    settings::TimeBound bound = ToolBound(c.tool);
    EXPECT_EQ(bound.setting, c.setting) << c.tool;
    EXPECT_EQ(bound.limit.count(), c.seconds) << c.tool;
  }
  settings::ReplaceForTesting(std::nullopt);
}

}  // namespace
}  // namespace gleaner::collectors
