// The runtime question shared by the commands that take no process id.
#include <gtest/gtest.h>
#include <unistd.h>

#include "collection/selection.h"
#include "prompt/prompt.h"
#include "testing/fake_proc.h"
#include "testing/fake_runner.h"
#include "testing/fake_terminal.h"
#include "testing/log_capture.h"
#include "testing/test_env.h"

namespace gleaner::collection {
namespace {

using discovery::VornProcess;

TEST(RuntimeChoicesTest, NumbersTheRecordsFromZero) {
  std::vector<VornProcess> detected(2);
  detected[0].Pid = 11;
  detected[0].VornHome = "/opt/a";
  detected[1].Pid = 22;
  detected[1].VornHome = "/opt/b";
  testing::LogCapture logs;
  // Choices are numbered by position from 0, not by pid. Each reads as the position, a bar, then
  // the pid and the home.
  EXPECT_EQ(runtimeChoices(detected),
            (std::vector<std::string>{"0 | PID 11 - Vorn Home /opt/a", "1 | PID 22 - Vorn Home /opt/b"}));
  // Each detected record is also logged exactly once, with its pid as a quoted field.
  EXPECT_EQ(logs.Count("\"pid\": 11"), 1u) << logs.Text();
}

TEST(RuntimeChoicesTest, ParsesThePositionBeforeTheBar) {
  struct Case {
    std::string choice;
    size_t count;
    std::string want;  // the position, or the error
  } cases[] = {
      {"0 | PID 11 - Vorn Home /opt/a", 1, "0"},
      {" 12 |PID 1 - Vorn Home /x|y", 13, "12"},
      {"Vorn Runtime is not running", 1,
       "Error parsing selection, parsing \"Vorn Runtime is not running\": invalid syntax"},
      {"x1 | PID", 3, "Error parsing selection, parsing \"x1\": invalid syntax"},
      {"5 | PID 1", 2, "Error parsing selection, position 5 is not in the list"},
  };
  // The position is read from the text before the first bar, with spaces trimmed, and must be
  // below count. " 12 |PID 1 - Vorn Home /x|y" gives 12 of 13 despite the second bar. Text with no
  // bar is quoted whole in the error, "x1" is quoted alone, and 5 of 2 is outside the list.
  for (const auto& c : cases) {
    auto got = parseSelection(c.choice, c.count);
    EXPECT_EQ(got.ok() ? std::to_string(*got) : got.status().message(), c.want) << c.choice;
  }
}

class AskRuntimeTest : public ::testing::Test {
 protected:
  AskRuntimeTest() {
    // Detection reads this process table and runner, so it sees only the processes each test adds.
    env_.env.system = &proc_.system();
    env_.env.runner = &runner_;
  }
  void Keys(std::vector<std::string> chunks) {
    // Each call replaces the terminal with one that replays these key chunks. drawn_ outlives
    // those replacements, so its open and close counts add up over a whole test.
    terminal_ = std::make_unique<testing::FakeTerminal>(std::move(chunks), &drawn_);
  }
  Result<std::optional<VornProcess>> Ask(platform::Terminal& terminal, NotRunningChoice not_running) {
    // A new prompter over whichever terminal is given, so a test can also pass the real console.
    prompt::Prompter prompter(terminal);
    return AskRuntime(env_.env, prompter, not_running);
  }
  Result<std::optional<VornProcess>> Ask(NotRunningChoice not_running) {
    return Ask(*terminal_, not_running);
  }

  testing::FakeProc proc_;
  testing::FakeRunner runner_;  // java -version is not run for real
  testing::TestEnv env_;
  testing::FakeTerminalLog drawn_;
  std::unique_ptr<testing::FakeTerminal> terminal_;
};

TEST_F(AskRuntimeTest, NoRuntimeRunning) {
  // A java process without a vorn.home property is not detected as a runtime.
  proc_.AddProcess(30, "java -jar other.jar");
  Keys({"\r"});
  auto got = Ask(NotRunningChoice::kNotOffered);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.status().message(), "No running Vorn runtime detected. Make sure the process is running");
  // With no runtime and no not-running choice, the error comes before any prompt is opened.
  EXPECT_EQ(drawn_.opens, 0);

  // Where the runtime may be one that is not running, that is the one choice.
  Keys({"\r"});
  // When offered, the not-running row is the only row. Enter picks it, and the result is ok with
  // no process.
  auto not_running = Ask(NotRunningChoice::kOffered);
  ASSERT_TRUE(not_running.ok()) << not_running.status().message();
  EXPECT_FALSE(not_running->has_value());
  EXPECT_NE(drawn_.output.find("Vorn Runtime is not running"), std::string::npos);
}

TEST_F(AskRuntimeTest, PicksTheChosenRuntime) {
  proc_.AddProcess(11, "java -Dvorn.home=/opt/a -jar boot.jar");
  proc_.AddProcess(22, "java -Dvorn.home=/opt/b -jar boot.jar");
  for (NotRunningChoice offered : {NotRunningChoice::kNotOffered, NotRunningChoice::kOffered}) {
    drawn_.output.clear();
    // Down arrow then Enter moves from row 0 to row 1, pid 22. This holds in both modes, so the
    // not-running row comes after the detected runtimes.
    Keys({"\x1b[B", "\r"});
    testing::LogCapture logs;
    auto got = Ask(offered);
    ASSERT_TRUE(got.ok()) << got.status().message();
    ASSERT_TRUE(got->has_value());
    EXPECT_EQ((*got)->Pid, 22);
    EXPECT_EQ((*got)->VornHome, "/opt/b");
    EXPECT_TRUE(logs.Contains("Vorn process selected 1, &{22 java -Dvorn.home=/opt/b")) << logs.Text();
    EXPECT_NE(drawn_.output.find("Vorn Runtime? [use arrows and enter to select]"), std::string::npos);
    EXPECT_EQ(drawn_.output.find("Vorn Runtime is not running") != std::string::npos,
              offered == NotRunningChoice::kOffered);
  }
  // Two asks, and each prompt is closed after its choice.
  EXPECT_EQ(drawn_.closes, 2);
}

// One rule for every command that asks: Ctrl-C is the user's interrupt, which the command ends
// on quietly; any other failure names the question and its cause.
TEST_F(AskRuntimeTest, InterruptStaysAnInterruptAndOtherFailuresSayWhy) {
  proc_.AddProcess(11, "java -Dvorn.home=/opt/a -jar boot.jar");
  for (NotRunningChoice offered : {NotRunningChoice::kNotOffered, NotRunningChoice::kOffered}) {
    // The Ctrl-C byte must come back as an interrupt status in both modes, not as a generic
    // failure.
    Keys({"\x03"});
    auto interrupted = Ask(offered);
    ASSERT_FALSE(interrupted.ok());
    EXPECT_TRUE(prompt::IsInterrupt(interrupted.status())) << interrupted.status().message();

    // The real console on a standard input that is not a terminal: no waiting for keys.
    int saved = ::dup(STDIN_FILENO);
    // A pipe replaces standard input so the real console sees a non-terminal. Standard input is
    // saved with dup and put back with dup2 before any check can stop the test.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::dup2(fds[0], STDIN_FILENO);
    auto no_terminal = Ask(*testing::RealParts().terminal, offered);
    ::dup2(saved, STDIN_FILENO);
    // All three descriptors are closed, including the pipe's write end, once standard input is
    // restored.
    for (int fd : {saved, fds[0], fds[1]}) ::close(fd);
    ASSERT_FALSE(no_terminal.ok());
    // The error names the question, Runtime, and its cause, instead of waiting on the pipe.
    EXPECT_EQ(no_terminal.status().message(), "Can't read option Runtime, standard input is not a terminal");
  }
}

}  // namespace
}  // namespace gleaner::collection
