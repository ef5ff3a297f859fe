// Questions asked through the terminal driver, on a scripted terminal and on a standard input
// that is not a terminal.
#include "prompt/prompt.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include "base/logger.h"
#include "base/strings.h"
#include "prompt/prompt_state.h"
#include "testing/fake_terminal.h"

namespace gleaner::prompt {
namespace {

using testing::FakeTerminal;
using testing::FakeTerminalLog;

// All terminals in a test share log_, so opens, closes and output add up across Script calls.
// Script drops the old prompter before it replaces the terminal, so no prompter outlives the
// terminal it was built on.
class PromptTest : public ::testing::Test {
 protected:
  // A new terminal that answers with `chunks`, and a prompter on it.
  FakeTerminal* Script(std::vector<std::string> chunks, platform::TerminalSize size = {}) {
    prompter_.reset();
    terminal_ = std::make_unique<FakeTerminal>(std::move(chunks), &log_, size);
    prompter_ = std::make_unique<Prompter>(*terminal_);
    return terminal_.get();
  }
  template <typename Question>
  auto Ask(const Question& question) {
    return prompter_->Ask(question);
  }

  FakeTerminalLog log_;
  std::unique_ptr<FakeTerminal> terminal_;
  std::unique_ptr<Prompter> prompter_;
};

// Each question gets a fresh scripted terminal, so the shared log counts four opens and four
// closes. "\x1b[B" moves the selection from "a" to "b". The input question's validator rejects the
// typed "7d" and the error is printed. Two "\x7f" backspaces then erase both characters, and "0"
// is accepted.
TEST_F(PromptTest, EachKindAnswersAndRestoresTheTerminal) {
  Script({"\x1b[B", "\r"});
  auto select = Ask(SelectQuestion{"Pick:", {"a", "b", "c"}, "", 10, {Required}});
  ASSERT_TRUE(select.ok()) << select.status().message();
  EXPECT_EQ(*select, "b");

  Script({"\x1b[D", " \r"});
  auto multi = Ask(MultiSelectQuestion{"Choose:", {"x", "y"}, "", true, 21, {Required}});
  ASSERT_TRUE(multi.ok());
  EXPECT_EQ(*multi, std::vector<std::string>{"x"});

  Script({"7", "d", "\r", "\x7f\x7f", "0\r"});
  auto input = Ask(InputQuestion{"Age:", "7", "", {Required, [](const Answer& a) {
                                                     return std::get<std::string>(a) == "7d"
                                                                ? Status::Error("not number")
                                                                : Status::Ok();
                                                   }}});
  ASSERT_TRUE(input.ok());
  EXPECT_EQ(*input, "0");
  EXPECT_TRUE(strings::Contains(StripStyle(log_.output), "Invalid answer: not number"));

  Script({"n\r"});
  auto confirm = Ask(ConfirmQuestion{"Compress:", true, "", {Required}});
  ASSERT_TRUE(confirm.ok());
  EXPECT_FALSE(*confirm);

  EXPECT_EQ(log_.opens, 4);
  EXPECT_EQ(log_.closes, 4);
  EXPECT_TRUE(strings::EndsWith(StripStyle(log_.output), "? Compress: No\r\n"));
}

// One chunk holds the keys for both questions. Select consumes "\x1b[B\r" and leaves "n\r" for the
// confirm.
TEST_F(PromptTest, KeysTypedAheadGoToTheNextQuestion) {
  Script({"\x1b[B\rn\r"});
  auto select = Ask(SelectQuestion{"Pick:", {"a", "b"}, "", 10, {Required}});
  auto confirm = Ask(ConfirmQuestion{"Compress:", true, "", {Required}});
  ASSERT_TRUE(select.ok());
  EXPECT_EQ(*select, "b");
  ASSERT_TRUE(confirm.ok());
  EXPECT_FALSE(*confirm);
}

// "\x03" (Ctrl-C) ends the question before Enter is read. The terminal is still closed once, and
// "^C" is echoed after the question.
TEST_F(PromptTest, CtrlCGivesTheInterruptError) {
  Script({"\x1b[B", "\x03", "\r"});
  auto answer = Ask(SelectQuestion{"Pick:", {"a", "b"}, "", 10, {Required}});
  ASSERT_FALSE(answer.ok());
  EXPECT_TRUE(IsInterrupt(answer.status()));
  EXPECT_EQ(answer.status().message(), "interrupt");
  EXPECT_EQ(log_.closes, 1);
  EXPECT_TRUE(strings::EndsWith(StripStyle(log_.output), "? Pick: ^C\r\n"));
}

TEST_F(PromptTest, FailuresAreErrorsAndLeaveTheTerminalRestored) {
  // The script runs out after "ab", which the prompter reports as a closed terminal rather than an
  // interrupt.
  Script({"ab"});  // the terminal closes before Enter
  auto closed = Ask(InputQuestion{"Path:", "", "", {Required}});
  ASSERT_FALSE(closed.ok());
  EXPECT_FALSE(IsInterrupt(closed.status()));
  EXPECT_EQ(closed.status().message(), "the terminal was closed");
  EXPECT_EQ(log_.closes, 1);

  FakeTerminal* refusing = Script({"\r"});
  refusing->FailOpen("standard input is not a terminal");
  auto not_tty = Ask(ConfirmQuestion{"Compress:", true, "", {}});
  ASSERT_FALSE(not_tty.ok());
  EXPECT_EQ(not_tty.status().message(), "standard input is not a terminal");
  // Only the first question's open is counted, so the refused open adds nothing to the log.
  EXPECT_EQ(log_.opens, 1);
}

// At 20 columns "? Which runtime to use?" takes 23 columns, which is two rows; with two one-row
// choices a frame is four rows. From the last row each redraw goes up three. The down arrow, the
// resize and Enter each cause one redraw. "> first choice t..." is cut to 19 columns.
TEST_F(PromptTest, RedrawsInPlaceCountingWrappedRows) {
  // At 20 columns the question line takes two rows; each choice is cut to one row.
  Script({"\x1b[B", "<resize>", "\r"}, platform::TerminalSize{20, 24});
  auto answer =
      Ask(SelectQuestion{"Which runtime to use?", {"first choice text here", "second"}, "", 10, {}});
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(*answer, "second");
  std::vector<std::string> draws = strings::Split(log_.output, "\r\x1b[3A\x1b[J");
  EXPECT_EQ(draws.size(), 4u);  // first frame, then three redraws that go back up three rows
  EXPECT_TRUE(strings::Contains(log_.output, "\x1b[?25l"));  // cursor hidden in a list
  EXPECT_TRUE(strings::EndsWith(log_.output, "\r\n"));
  EXPECT_TRUE(strings::Contains(StripStyle(draws[1]), "> second"));
  EXPECT_TRUE(strings::Contains(StripStyle(draws[0]), "> first choice t..."));
}

// At 80 columns the line fits one row, so the first draw clears in place. After the resize to 60
// it spans two rows, and the redraws for the resize and for Enter each go up one row.
TEST_F(PromptTest, AfterAResizeRowsAreCountedAtTheNewWidth) {
  // "? " + 77 characters + " " fills 80 columns; at 60 the terminal re-wraps it into two rows
  // and the cursor (at its end) into the second one.
  Script({"<resize 60x20>", "\r"}, platform::TerminalSize{80, 24});
  ASSERT_TRUE(Ask(InputQuestion{std::string(77, 'm'), "", "", {}}).ok());
  std::vector<std::string> draws = strings::Split(log_.output, "\r\x1b[J");
  ASSERT_EQ(draws.size(), 2u) << strings::ReplaceAll(log_.output, "\x1b",
                                                     "ESC");  // only the first draw starts in place
  EXPECT_EQ(strings::Split(log_.output, "\r\x1b[1A\x1b[J").size(), 3u);  // both redraws go up one row
}

// After the carriage return, "\x1b[10C" moves the cursor right 10 columns: the 8 of the prompt
// plus the 2 typed.
TEST_F(PromptTest, InputPlacesTheCursorAfterTheTypedText) {
  Script({"ab", "\r"});
  ASSERT_TRUE(Ask(InputQuestion{"Path:", "", "", {}}).ok());
  // "? Path: " is 8 columns; after typing "ab" the cursor goes to column 10.
  EXPECT_TRUE(strings::Contains(log_.output, "ab\r\x1b[10C"))
      << strings::ReplaceAll(log_.output, "\x1b", "ESC");
}

// Writes to stderr after closing so the death test can see from its output that the terminal was
// restored.
class AnnouncingTerminal : public FakeTerminal {
 public:
  using FakeTerminal::FakeTerminal;
  void Close() override {
    FakeTerminal::Close();
    std::fprintf(stderr, "terminal restored\n");
  }
};

// The prompter is asked inside the death test's child. When chunk 1 is reached, log::Fatal runs,
// and the child must exit with code 1 after printing "terminal restored".
TEST(PromptDeathTest, FatalRecordRestoresTheTerminal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto ask = [] {
    static FakeTerminalLog log;
    auto terminal = std::make_unique<AnnouncingTerminal>(std::vector<std::string>{"a", "b"}, &log);
    terminal->OnChunk(1, [] { log::Fatal("something failed"); });
    static std::unique_ptr<AnnouncingTerminal> kept;
    kept = std::move(terminal);
    Prompter prompter(*kept);
    (void)prompter.Ask(InputQuestion{"Path:", "", "", {}});
  };
  EXPECT_EXIT(ask(), ::testing::ExitedWithCode(1), "terminal restored");
}

TEST(PromptConsoleTest, StandardInputThatIsNotATerminalFailsAtOnce) {
  // Replaces standard input with a pipe's read end so the console terminal sees a non-terminal.
  // The original descriptor is restored before any ASSERT, which could otherwise return early and
  // leave stdin replaced.
  int saved = ::dup(STDIN_FILENO);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::dup2(fds[0], STDIN_FILENO);
  auto console = platform::NewConsoleTerminal();
  Prompter prompter(*console);
  auto answer = prompter.Ask(SelectQuestion{"Pick:", {"a"}, "", 10, {Required}});
  ::dup2(saved, STDIN_FILENO);
  ::close(saved);
  ::close(fds[0]);
  ::close(fds[1]);
  ASSERT_FALSE(answer.ok());
  EXPECT_FALSE(IsInterrupt(answer.status()));
  EXPECT_EQ(answer.status().message(), "standard input is not a terminal");
}

}  // namespace
}  // namespace gleaner::prompt
