/*
 * Tests the checks and lookups that settle which runtime and homes a command works on. An explicit
 * runtime home must hold bin/vorn. A process id is looked up among detected records, and a miss
 * reports the alternatives. Explicit JDK and runtime homes override detected ones and log each
 * change. A JDK home must hold the required tools, and an application must be a real folder under
 * the home's apps. The fixture captures every log line at trace level into one string.
 */
#include "collection/selection.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <span>

#include "base/logger.h"
#include "base/strings.h"
#include "testing/temp_dir.h"

namespace gleaner::collection {
namespace {

using discovery::VornProcess;

class SelectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Trace level lets debug records, such as the per-runtime details, reach the sink. TearDown
    // removes the sink and returns to info level for later tests.
    log::SetLevel(log::Level::kTrace);
    log::SetSink([this](std::string_view line) { logs_ += line; });
  }
  void TearDown() override {
    log::SetSink(nullptr);
    log::SetLevel(log::Level::kInfo);
  }
  std::string logs_;
};

// A detected record whose command line carries the home as a vorn.home property.
VornProcess record(int pid, std::string home) {
  VornProcess p;
  p.Pid = pid;
  p.Cmd = "java -Dvorn.home=" + home;
  p.VornHome = std::move(home);
  return p;
}

TEST_F(SelectionTest, ExplicitHomeNeedsTheLauncher) {
  testing::TempDir dir;
  dir.Write("good/bin/vorn", "");
  dir.Write("bat/bin/vorn.bat", "");
  EXPECT_TRUE(CheckExplicitHome(dir.str() + "/good").ok());
  EXPECT_TRUE(CheckExplicitHome(dir.str() + "/good/").ok());
  // Only bin/vorn counts. A home with only vorn.bat, a missing folder and the launcher file itself
  // each fail with a message built from the path as given, with /bin/vorn appended. A trailing
  // slash on a good home is accepted.
  for (std::string bad : {dir.str() + "/bat", dir.str() + "/missing", dir.str() + "/good/bin/vorn"}) {
    Status st = CheckExplicitHome(bad);
    ASSERT_FALSE(st.ok()) << bad;
    EXPECT_EQ(st.message(), "Explicit Vorn home " + bad + " is not valid: it has no " + bad + "/bin/vorn.");
  }
}

TEST_F(SelectionTest, FindsThePid) {
  std::vector<VornProcess> detected = {record(11, "/a"), record(22, "/b")};
  ::testing::internal::CaptureStdout();
  // A pid that is found prints nothing to standard output and logs nothing.
  auto got = FindByPid(detected, 22, EmptyListReport::kHeader);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->VornHome, "/b");
  EXPECT_EQ(logs_, "");
}

TEST_F(SelectionTest, NotFoundReportListsEveryRuntime) {
  std::vector<VornProcess> detected = {record(11, "/a"), record(22, "/b")};
  for (auto variant : {EmptyListReport::kHeader, EmptyListReport::kNoneDetected}) {
    logs_.clear();
    ::testing::internal::CaptureStdout();
    auto got = FindByPid(detected, 33, variant);
    // On a miss, each detected runtime goes to standard output as pid and home, one per line, in
    // detection order, whichever report variant is used.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "11 /a\n22 /b\n");
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.status().message(), "Process ID 33 not found or it's not a Vorn process.");
    // Records as "<level>ESC[0m[<seconds>] <message>": the seconds depend on when the test runs.
    auto has = [&](std::string_view level, std::string_view message) {
      for (std::string_view line : strings::Lines(logs_)) {
        // The message starts after the first "] ", which follows the seconds field, so the time in
        // between is ignored.
        size_t close = line.find("] ");
        if (strings::Contains(line, std::string(level) + "\x1b[0m[") && close != std::string_view::npos &&
            strings::StartsWith(line.substr(close + 2), message)) {
          return true;
        }
      }
      return false;
    };
    EXPECT_TRUE(has("INFO", "Available Vorn processes:"));
    // The debug record for each runtime lists pid, command and home in that order.
    EXPECT_TRUE(has("DEBU", "{11 java -Dvorn.home=/a /a ")) << logs_;
  }
}

TEST_F(SelectionTest, NotFoundReportWithNoRuntime) {
  struct Case {
    EmptyListReport variant;
    const char* want;
    const char* unwanted;
  } cases[] = {
      {EmptyListReport::kHeader, "Available Vorn processes:", "No available Vorn processes detected."},
      {EmptyListReport::kNoneDetected, "No available Vorn processes detected.", "Available Vorn processes:"},
  };
  // With no runtime, standard output stays empty and the variant only chooses the heading: kHeader
  // still logs the list heading, while kNoneDetected logs that none were detected.
  for (const auto& c : cases) {
    logs_.clear();
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(FindByPid({}, 7, c.variant).ok());
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_NE(logs_.find(c.want), std::string::npos) << logs_;
    EXPECT_EQ(logs_.find(c.unwanted), std::string::npos) << logs_;
  }
}

TEST_F(SelectionTest, ExplicitOverrides) {
  VornProcess p = record(11, "/detected");
  p.JavaHome = "/jre";
  // The explicit values replace the JDK and runtime homes. JavaHome is left as detected.
  ApplyExplicitOverrides(p, "/jdk", "/explicit");
  EXPECT_EQ(p.JavaSdkHome, "/jdk");
  EXPECT_EQ(p.JavaHome, "/jre");
  EXPECT_EQ(p.VornHome, "/explicit");
  auto jdk = logs_.find("Using explicit JDK home /jdk, instead of .");
  auto home = logs_.find("Using explicit Vorn home /explicit, instead of /detected.");
  ASSERT_NE(jdk, std::string::npos) << logs_;
  ASSERT_NE(home, std::string::npos) << logs_;
  // The detected JDK home was empty, so its line ends "instead of .", and it is logged before the
  // home line.
  EXPECT_LT(jdk, home);

  logs_.clear();
  VornProcess untouched = record(11, "/detected");
  // Empty explicit values change nothing, and values equal to the current ones log nothing.
  ApplyExplicitOverrides(untouched, "", "");
  EXPECT_EQ(untouched.VornHome, "/detected");
  ApplyExplicitOverrides(untouched, untouched.JavaSdkHome, "/detected");  // the same homes again
  EXPECT_EQ(logs_, "");
}

TEST_F(SelectionTest, JdkHomeMustHoldTheTools) {
  testing::TempDir dir;
  dir.Write("jdk/bin/jcmd", "");
  dir.Write("jre/bin/java", "");
  // A folder named like a tool does not count; only a file does.
  dir.Write("odd/bin/jstack/x", "");  // a folder of that name is no tool
  std::filesystem::create_symlink(dir.path() / "jdk/bin/jcmd", dir.path() / "linked-jcmd");
  dir.Write("linked/bin/.keep", "");
  // A link to a real file counts as a tool. linked holds only jmap, yet passes, so one of the
  // attach tools is enough.
  std::filesystem::create_symlink(dir.path() / "jdk/bin/jcmd", dir.path() / "linked/bin/jmap");
  struct Case {
    std::string home;
    std::span<const std::string_view> tools;
    bool ok;
  } cases[] = {
      {"jdk", kAttachTools, true},   {"linked", kAttachTools, true},   {"jre", kAttachTools, false},
      {"odd", kAttachTools, false},  {"missing", kAttachTools, false}, {"jre", kJavaLauncher, true},
      {"jdk", kJavaLauncher, false},
  };
  // jre passes only for the launcher list and jdk only for the attach tools.
  for (const Case& c : cases) {
    const std::string home = (dir.path() / c.home).string();
    Status st = CheckJdkHome(home, c.tools);
    EXPECT_EQ(st.ok(), c.ok) << c.home << ": " << st.message();
    // The full message is checked only for the three-tool list, which it names as jcmd, jstack,
    // jmap.
    if (!c.ok && c.tools.size() == 3) {
      EXPECT_EQ(st.message(),
                "JDK home " + home + " holds no JDK tools: none of jcmd, jstack, jmap in " + home + "/bin");
    }
  }
}

TEST_F(SelectionTest, ApplicationMustBeAFolderOfTheApps) {
  testing::TempDir dir;
  dir.Write("home/apps/orders-api/flows.xml", "");
  dir.Write("home/apps/orders-api-anchor.txt", "");
  dir.Write("outside/x", "");
  // apps/linked leads outside the home. It is refused even though it resolves to a folder.
  std::filesystem::create_directory_symlink(dir.path() / "outside", dir.path() / "home/apps/linked");
  const std::string home = (dir.path() / "home").string();
  EXPECT_TRUE(CheckApplication(home, "orders-api").ok());
  // A file, a link, the dot entries, a path that climbs back to apps and the empty name all fail
  // with the same message start.
  for (std::string app : {"billing", "orders-api-anchor.txt", "linked", "..", ".", "orders-api/..", ""}) {
    Status st = CheckApplication(home, app);
    EXPECT_FALSE(st.ok()) << app;
    EXPECT_TRUE(
        strings::StartsWith(st.message(), "Application " + app + " not found: no folder " + home + "/apps"))
        << st.message();
  }
  // A home with no apps folder fails as well.
  EXPECT_FALSE(CheckApplication((dir.path() / "nohome").string(), "orders-api").ok());
}

}  // namespace
}  // namespace gleaner::collection
