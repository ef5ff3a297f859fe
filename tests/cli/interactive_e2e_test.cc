// The interactive command of the built program, driven on a pseudo-terminal of its own against
// the running sample runtime, as a person at a terminal would.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/strings.h"
#include "platform/subprocess.h"
#include "testing/pty_session.h"
#include "testing/sample_home.h"
#include "testing/sample_runtime.h"
#include "testing/temp_dir.h"
#include "testing/test_env.h"

namespace gleaner::cli {
namespace {

namespace fs = std::filesystem;
using testing::PtySession;

// Each test gets its own TempDir and builds a fresh sample home under "vorn", with an empty work
// folder.
class InteractiveE2ETest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::BuildSampleHome(home());
    fs::create_directories(workdir());
  }

  std::string home() const { return (dir_.path() / "vorn").string(); }
  std::string workdir() const { return (dir_.path() / "work").string(); }

  // Starts `gleaner interactive` on an 80-column terminal, working in workdir().
  void StartInteractive(PtySession* session) {
    // VORN_HOME is passed with an empty value. The session runs in the TempDir on an 80-by-24
    // terminal, so long lines may be cut.
    ASSERT_TRUE(session->Start({GLEANER_BINARY, "--script", "interactive", "-w", workdir()}, {"VORN_HOME="},
                               dir_.str(), 80, 24));
  }

  // Lists what the run left in the work folder. A finished run leaves one dump folder; a cancelled
  // or failed run leaves none.
  std::vector<fs::path> WorkFolders() const {
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(workdir())) out.push_back(entry.path());
    return out;
  }

  testing::TempDir dir_;
};

TEST_F(InteractiveE2ETest, CollectsWhatThePersonChose) {
  testing::SampleRuntime runtime(home());
  ASSERT_TRUE(runtime.Start()) << runtime.error();
  PtySession session;
  StartInteractive(&session);

  // Other runtimes may run on this machine: filter the list down to ours.
  ASSERT_TRUE(session.WaitFor("Vorn Runtime? [use arrows and enter to select]")) << session.PlainOutput();
  // Typed text filters the runtime list, so only the entry with this pid remains before enter is
  // pressed.
  session.Send(fmt::format("PID {} -", runtime.pid()));
  ASSERT_TRUE(session.WaitFor(fmt::format("[? for help] PID {} -", runtime.pid()))) << session.PlainOutput();
  // The home may be cut to the terminal's width: the pid tells the runtime.
  ASSERT_TRUE(session.WaitFor(fmt::format(" | PID {} - Vorn Home ", runtime.pid()))) << session.PlainOutput();
  session.Send("\r");

  // Keep only three options: clear all, then pick each through the filter.
  ASSERT_TRUE(session.WaitFor("Choose the information to extract")) << session.PlainOutput();
  // Every option starts checked. The left arrow escape clears them all, as the next line confirms
  // for heapdump.
  ASSERT_TRUE(session.WaitFor("> [x] heapdump | Take a heap dump."));
  session.Send("\x1b[D");
  ASSERT_TRUE(session.WaitFor("> [ ] heapdump"));
  // Typing a key filters the list so that the option sits under the cursor. Space toggles it, and
  // Ctrl-U (0x15) clears the filter before the next one.
  for (const char* key : {"threaddump", "logs", "apps"}) {
    session.Send(key);
    ASSERT_TRUE(session.WaitFor(std::string("> [ ] ") + key)) << session.PlainOutput();
    session.Send(" ");
    ASSERT_TRUE(session.WaitFor(std::string("> [x] ") + key)) << session.PlainOutput();
    session.Send("\x15");  // clear the filter
  }
  session.Send("\r");
  // The summary lists the three choices in alphabetical order, not in the order they were picked.
  ASSERT_TRUE(session.WaitFor("Options 3 selected: apps,logs,threaddump")) << session.PlainOutput();

  ASSERT_TRUE(
      session.WaitFor("Maximum modification age for the logs files gathered (days): [? for help] (7)"));
  // "7d" is rejected as not a number, then 0 is accepted. A bare enter at the size prompt that
  // follows takes its default.
  session.Send("7d\r");
  ASSERT_TRUE(session.WaitFor("Invalid answer: not number")) << session.PlainOutput();
  session.Send("0\r");
  ASSERT_TRUE(session.WaitFor("Maximum total size for the uncompressed log files collected (Mb):"));
  session.Send("\r");

  ASSERT_TRUE(session.WaitFor("Application to collect? (default is all the applications):"));
  ASSERT_TRUE(session.WaitFor("> <ALL>"));
  session.Send("orders");
  ASSERT_TRUE(session.WaitFor("> orders-api"));
  session.Send("\r");

  ASSERT_TRUE(session.WaitFor("Compress the final result in a zip file: (Y/n)"));
  // Answering n skips compression, so the dump stays a folder whose contents can be walked below.
  session.Send("n\r");
  ASSERT_TRUE(session.WaitFor("Find the downloaded information in the folder dump_"))
      << session.PlainOutput();
  EXPECT_EQ(session.WaitExit(), 0) << session.PlainOutput();
  EXPECT_FALSE(strings::Contains(session.PlainOutput(), "FATA"));

  auto folders = WorkFolders();
  ASSERT_EQ(folders.size(), 1u);
  std::string name = folders[0].filename().string();
  EXPECT_TRUE(strings::StartsWith(name, "dump_")) << name;
  // The folder name starts with "dump_" and ends with "_pid" plus the runtime's pid.
  EXPECT_TRUE(strings::EndsWith(name, "_pid" + std::to_string(runtime.pid()))) << name;
  std::string record = testing::ReadFile(folders[0] / "options.txt");
  // options.txt names the three chosen collectors plus SaveVornProcess and OSInfo, which ran
  // without being picked. TakeHeapDump must be absent since it was cleared.
  for (const char* ran :
       {"TakeThreadDump", "ExtractLogsFolder", "ExtractAppsFolder", "SaveVornProcess", "OSInfo"}) {
    EXPECT_TRUE(strings::Contains(record, ran)) << ran << " missing from:\n" << record;
  }
  EXPECT_FALSE(strings::Contains(record, "TakeHeapDump")) << record;
  // Only the chosen application is copied.
  bool orders = false, billing = false;
  // A recursive walk checks that only the chosen application's folder was copied.
  for (const auto& entry : fs::recursive_directory_iterator(folders[0])) {
    orders |= entry.path().filename() == "orders-api";
    billing |= entry.path().filename() == "billing-app";
  }
  EXPECT_TRUE(orders);
  EXPECT_FALSE(billing);
}

TEST_F(InteractiveE2ETest, CtrlCAtTheOptionsEndsQuietly) {
  PtySession session;
  StartInteractive(&session);
  ASSERT_TRUE(session.WaitFor("Vorn Runtime? [use arrows and enter to select]")) << session.PlainOutput();
  // Text that matches no runtime leads the tool to ask for the home path instead.
  session.Send("not running\r");
  ASSERT_TRUE(session.WaitFor("Full path to Vorn runtime (VORN_HOME):")) << session.PlainOutput();
  session.Send(home() + "\r");
  ASSERT_TRUE(session.WaitFor("Choose the information to extract")) << session.PlainOutput();
  // Ctrl-C (0x03) at the options prompt must end the program with status 130 and leave no folder
  // behind.
  session.Send("\x03");
  EXPECT_EQ(session.WaitExit(), 130) << session.PlainOutput();
  EXPECT_FALSE(strings::Contains(session.PlainOutput(), "FATA")) << session.PlainOutput();
  EXPECT_TRUE(WorkFolders().empty());
}

TEST_F(InteractiveE2ETest, WithoutATerminalFailsAtOnce) {
  // Standard input comes from /dev/null through the shell, so the program has no terminal. It must
  // exit with status 1 at the first question, within the 60-second limit, without creating a work
  // folder.
  auto result = testing::RealParts().runner->Run(
      {"/bin/sh", "-c",
       std::string("exec '") + GLEANER_BINARY + "' --script interactive -w '" + workdir() + "' < /dev/null"},
      platform::RunOptions{std::chrono::seconds(60)});
  ASSERT_TRUE(result.ok()) << result.status().message();
  EXPECT_EQ(result->exit_code, 1);
  EXPECT_TRUE(strings::Contains(result->err, "Can't read option Runtime, standard input is not a terminal"))
      << result->err;
  EXPECT_TRUE(WorkFolders().empty());
}

}  // namespace
}  // namespace gleaner::cli
