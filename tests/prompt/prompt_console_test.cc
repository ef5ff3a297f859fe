// Questions on a real pseudo-terminal: raw mode, keys, resize, and the restored mode after an
// answer, Ctrl-C and a terminating signal.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>

#include "prompt/prompt.h"
#include "testing/pty_session.h"

namespace gleaner::prompt {
namespace {

using testing::PtySession;

// Asks one question on the console terminal and prints the answer and whether the terminal
// mode afterwards equals the mode before.
int askAndReport() {
  // Runs in the child on the pseudo-terminal; only the local and input flag words of the mode are
  // compared before and after the question.
  struct termios before {
  }, after{};
  tcgetattr(STDIN_FILENO, &before);
  auto console = platform::NewConsoleTerminal();
  Prompter prompter(*console);
  // A select question over three letters with help text, a page of 10 rows and Required; the child
  // exits with 0 even when asking fails.
  auto answer =
      prompter.Ask(SelectQuestion{"Pick a letter:", {"a", "b", "c"}, "Letters only.", 10, {Required}});
  tcgetattr(STDIN_FILENO, &after);
  bool restored = before.c_lflag == after.c_lflag && before.c_iflag == after.c_iflag;
  // On failure the status message is printed in place of an answer, so Ctrl-C shows up as
  // ANSWER=interrupt.
  std::printf("ANSWER=%s RESTORED=%d\n", answer.ok() ? answer->c_str() : answer.status().message().c_str(),
              restored ? 1 : 0);
  // Flushed so the line reaches the master side before the child exits.
  std::fflush(stdout);
  return 0;
}

// True only when echo and canonical input are both on, that is, the cooked mode is back; a failed
// read of the mode counts as not restored.
bool echoOn(int master) {
  struct termios mode {};
  if (tcgetattr(master, &mode) != 0) return false;
  return (mode.c_lflag & ECHO) && (mode.c_lflag & ICANON);
}

TEST(PromptConsoleTest, AnswersAndRestoresTheMode) {
  PtySession session;
  ASSERT_TRUE(session.StartFunction(askAndReport));
  ASSERT_TRUE(session.WaitFor("Pick a letter:")) << session.PlainOutput();
  // While the question is open the terminal must be in raw mode.
  EXPECT_FALSE(echoOn(session.master_fd()));
  session.Send("?");
  ASSERT_TRUE(session.WaitFor("Letters only.")) << session.PlainOutput();
  session.Send("\x1b[B");
  ASSERT_TRUE(session.WaitFor("> b"));
  session.Send("\r");
  ASSERT_TRUE(session.WaitFor("ANSWER=b RESTORED=1")) << session.PlainOutput();
  EXPECT_EQ(session.WaitExit(), 0);
}

TEST(PromptConsoleTest, CtrlCIsTheInterruptErrorAndRestoresTheMode) {
  PtySession session;
  ASSERT_TRUE(session.StartFunction(askAndReport));
  ASSERT_TRUE(session.WaitFor("Pick a letter:"));
  session.Send("\x03");
  ASSERT_TRUE(session.WaitFor("ANSWER=interrupt RESTORED=1")) << session.PlainOutput();
  EXPECT_EQ(session.WaitExit(), 0);
}

TEST(PromptConsoleTest, ResizeRedrawsAndTheQuestionGoesOn) {
  PtySession session;
  ASSERT_TRUE(session.StartFunction(askAndReport));
  ASSERT_TRUE(session.WaitFor("> a"));
  struct winsize ws {};
  ws.ws_col = 40;
  ws.ws_row = 10;
  // Setting the window size through the master makes the kernel signal the child, and its redraw
  // must print the cursor line again.
  ASSERT_EQ(ioctl(session.master_fd(), TIOCSWINSZ, &ws), 0);
  ASSERT_TRUE(session.WaitFor("> a")) << "no redraw after the resize";
  session.Send("c");
  ASSERT_TRUE(session.WaitFor("> c"));
  session.Send("\r");
  ASSERT_TRUE(session.WaitFor("ANSWER=c RESTORED=1")) << session.PlainOutput();
  EXPECT_EQ(session.WaitExit(), 0);
}

TEST(PromptConsoleTest, TerminatingSignalRestoresTheMode) {
  PtySession session;
  ASSERT_TRUE(session.StartFunction(askAndReport));
  ASSERT_TRUE(session.WaitFor("Pick a letter:"));
  ASSERT_FALSE(echoOn(session.master_fd()));
  // SIGTERM ends the child with the status 128 plus the signal number, and the mode must be cooked
  // again afterwards.
  ASSERT_EQ(kill(session.pid(), SIGTERM), 0);
  EXPECT_EQ(session.WaitExit(), 128 + SIGTERM);
  EXPECT_TRUE(echoOn(session.master_fd()));
}

}  // namespace
}  // namespace gleaner::prompt
