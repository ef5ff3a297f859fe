// The questions of the interactive command, answered on a scripted terminal over a fake /proc.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "base/strings.h"
#include "cli/interactive_command.h"
#include "prompt/prompt_state.h"
#include "seal/seal_test_support.h"
#include "testing/fake_proc.h"
#include "testing/fake_runner.h"
#include "testing/fake_terminal.h"
#include "testing/log_capture.h"
#include "testing/sample_home.h"
#include "testing/temp_dir.h"
#include "testing/test_env.h"

namespace gleaner::cli {
namespace {

constexpr char kEnter[] = "\r";
constexpr char kDown[] = "\x1b[B";
constexpr char kClearAll[] = "\x1b[D";  // left: deselect every choice the filter shows
constexpr char kClearFilter[] = "\x15";

TEST(QuestionErrorTest, KeepsTheInterruptAndWrapsTheRest) {
  Status interrupt = prompt::ErrInterrupt();
  EXPECT_TRUE(prompt::IsInterrupt(prompt::QuestionError(interrupt, "Can't read option Info")));
  EXPECT_EQ(prompt::QuestionError(interrupt, "Can't read option Info").message(), "interrupt");
  Status other =
      prompt::QuestionError(Status::Error("standard input is not a terminal"), "Can't read option Runtime");
  EXPECT_FALSE(prompt::IsInterrupt(other));
  EXPECT_EQ(other.message(), "Can't read option Runtime, standard input is not a terminal");
}

TEST(NumberTest, AcceptsOnlyDigits) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {{"0", true},    {"7", true},
               {"0100", true}, {"", true},  // an empty text is the required check's
               {"7d", false},  {"-1", false},
               {"+1", false},  {" 7", false},
               {"1.5", false}, {"99999999999999999999", false}};  // beyond a signed 64-bit number
  for (const auto& c : cases) {
    Status st = number(prompt::Answer(std::string(c.text)));
    EXPECT_EQ(st.ok(), c.ok) << c.text;
    if (!st.ok()) {
      EXPECT_EQ(st.message(), "not number");
    }
  }
}

class ChooseOptionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.env.system = &proc_.system();
    env_.env.runner = &runner_;
    home_ = (disk_.path() / "vorn").string();
    testing::BuildSampleHome(home_);
    ::unsetenv("VORN_HOME");
  }
  // Answers the questions with `chunks` (one read each); returns the answers.
  Result<selectionAnswer> Answer(std::vector<std::string> chunks) {
    testing::FakeTerminal terminal(std::move(chunks), &drawn_);
    return AnswerOn(terminal);
  }
  Result<selectionAnswer> AnswerOn(platform::Terminal& terminal) {
    prompt::Prompter prompter(terminal);
    ::testing::internal::CaptureStdout();
    Result<selectionAnswer> got = chooseOptions(env_.env, prompter, &flags_);
    stdout_ = ::testing::internal::GetCapturedStdout();
    return got;
  }
  std::string Drawn() const { return prompt::StripStyle(drawn_.output); }

  testing::TempDir disk_;
  std::string home_;
  testing::FakeProc proc_;
  testing::FakeRunner runner_;
  testing::TestEnv env_;
  testing::FakeTerminalLog drawn_;
  InteractiveFlags flags_;
  std::string stdout_;
};

TEST_F(ChooseOptionsTest, RuntimeNotRunningOffersTheOptionsWithoutJvm) {
  auto got = Answer({kEnter, home_ + kEnter, kEnter, "7d\r", "0\r", kEnter, kEnter, kEnter, kEnter, kEnter});
  ASSERT_TRUE(got.ok()) << got.status().message();
  EXPECT_FALSE(got->running);
  EXPECT_EQ(got->vornProcess.Pid, 0);
  EXPECT_EQ(got->vornProcess.VornHome, home_);
  EXPECT_EQ(flags_.vorn_home, home_);  // the typed home counts as given with --vornhome
  EXPECT_EQ(stdout_,
            "Options 14 selected: agent,apps,cluster,conf,diskusage,dotvorn,knownissues,logs,network,nm,os,"
            "platformconns,plugins,policies\n");
  EXPECT_EQ(got->logFilesMaxAge, 0);
  EXPECT_EQ(got->logFilesTotalSize, 100);
  EXPECT_EQ(got->appname, "");
  EXPECT_TRUE(got->compress);
  EXPECT_EQ(got->split, "500MB");
  EXPECT_EQ(got->seal_to, std::vector<std::string>{});  // asked, and left empty: not sealed
  std::string drawn = Drawn();
  EXPECT_TRUE(strings::Contains(drawn, "> Vorn Runtime is not running"));
  EXPECT_FALSE(strings::Contains(drawn, "heapdump |"));
  EXPECT_TRUE(strings::Contains(drawn, "Invalid answer: not number"));
  EXPECT_TRUE(strings::Contains(drawn, "> <ALL>"));
  EXPECT_EQ(drawn_.opens, drawn_.closes);
}

TEST_F(ChooseOptionsTest, RunningRuntimeWithChosenOptions) {
  proc_.AddProcess(4711, "java -Dvorn.home=" + home_ + " -jar boot.jar");
  struct Case {
    std::string name;
    std::vector<std::string> chunks;
    std::string summary;
    int64_t age, size;
    std::string app;
    bool compress;
    std::string split;
  } cases[] = {
      {"heapdump, apps and logs",
       {kEnter, std::string(kClearAll) + "heap " + kClearFilter + "apps " + kClearFilter + "logs " + kEnter,
        "30\r", "5\r", std::string(kDown) + kEnter, kEnter, "10MB\r", kEnter},
       "Options 3 selected: apps,heapdump,logs\n",
       30,
       5,
       "billing-app",
       true,
       "10MB"},
      {"only threaddump asks no log question",
       {kEnter, std::string(kClearAll) + "threaddump " + kEnter, "n\r"},
       "Options 1 selected: threaddump\n",
       0,
       0,
       "",
       false,
       ""},
  };
  for (const auto& c : cases) {
    drawn_.output.clear();
    auto got = Answer(c.chunks);
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.status().message();
    EXPECT_TRUE(got->running) << c.name;
    EXPECT_EQ(got->vornProcess.Pid, 4711) << c.name;
    EXPECT_EQ(stdout_, c.summary) << c.name;
    EXPECT_EQ(got->logFilesMaxAge, c.age) << c.name;
    EXPECT_EQ(got->logFilesTotalSize, c.size) << c.name;
    EXPECT_EQ(got->appname, c.app) << c.name;
    EXPECT_EQ(got->compress, c.compress) << c.name;
    EXPECT_EQ(got->split, c.split) << c.name;
  }
  EXPECT_FALSE(
      strings::Contains(Drawn(), "Split the output zip file"));  // not asked after "no" in the last case
}

// The seal question: asked after the zip was chosen unless --seal-to or the setting names a
// certificate; a refused certificate is shown with its reason and the question asked again.
TEST_F(ChooseOptionsTest, SealQuestion) {
  seal::testing::Certificates& certs = seal::testing::Certificates::Get();
  const std::string signing = certs.Cert("rsa_signing"), rsa = certs.Cert("rsa"), ec = certs.Cert("ec");
  const std::vector<std::string> start = {std::string(kDown) + kEnter, home_ + kEnter,
                                          std::string(kClearAll) + "conf " + kEnter, kEnter, kEnter};
  auto answer = [&](std::vector<std::string> more) {
    std::vector<std::string> chunks = start;
    chunks.insert(chunks.end(), more.begin(), more.end());
    drawn_.output.clear();
    return Answer(chunks);
  };
  auto got = answer({signing + kEnter, rsa + ":" + ec + kEnter});
  ASSERT_TRUE(got.ok()) << got.status().message() << Drawn();
  EXPECT_EQ(got->seal_to, (std::vector<std::string>{rsa, ec}));
  EXPECT_TRUE(strings::Contains(Drawn(), "Seal the zip for the certificates (PEM files, separated by ':'"));
  EXPECT_TRUE(strings::Contains(Drawn(), "recipient certificate " + signing + ": ")) << Drawn();

  flags_.seal_to = {rsa};  // the flag answers it
  got = answer({});
  ASSERT_TRUE(got.ok()) << got.status().message();
  EXPECT_FALSE(got->seal_to.has_value());
  EXPECT_FALSE(strings::Contains(Drawn(), "Seal the zip")) << Drawn();
}

TEST_F(ChooseOptionsTest, NoApplicationQuestionWithoutAnchors) {
  std::string bare = (disk_.path() / "bare").string();
  std::filesystem::create_directories(bare + "/apps/some-folder");
  auto got =
      Answer({kDown + std::string(kEnter), bare + kEnter, std::string(kClearAll) + "apps " + kEnter, "n\r"});
  ASSERT_TRUE(got.ok()) << got.status().message();
  EXPECT_EQ(got->info, std::vector<std::string>{"apps"});
  EXPECT_FALSE(strings::Contains(Drawn(), "Application to collect?"));
}

TEST_F(ChooseOptionsTest, HomeQuestionDefault) {
  struct Case {
    std::string env, flag, shown;
  } cases[] = {
      {"/env/vorn", "", "(/env/vorn)"},
      {"/env/vorn", "/flag/vorn", "(/flag/vorn)"},
  };
  for (const auto& c : cases) {
    ::setenv("VORN_HOME", c.env.c_str(), 1);
    flags_.vorn_home = c.flag;
    drawn_.output.clear();
    auto got = Answer({kEnter, "\x03"});
    ASSERT_FALSE(got.ok());
    EXPECT_TRUE(prompt::IsInterrupt(got.status()));
    EXPECT_TRUE(
        strings::Contains(Drawn(), "? Full path to Vorn runtime (VORN_HOME): [? for help] " + c.shown))
        << Drawn();
  }
  ::unsetenv("VORN_HOME");
}

TEST_F(ChooseOptionsTest, Failures) {
  struct Case {
    std::string name;
    std::vector<std::string> chunks;
    std::string error;  // "interrupt" for the user's interrupt
  } cases[] = {
      {"typed home that is not a folder",
       {kEnter, "/no/such/vorn\r"},
       "Vorn home /no/such/vorn is not valid."},
      {"ctrl-c at the options", {kEnter, home_ + kEnter, "\x03"}, "interrupt"},
      {"ctrl-c at the runtime", {"\x03"}, "interrupt"},
      {"terminal closed at the split",
       {kEnter, home_ + kEnter, std::string(kClearAll) + "conf " + kEnter, kEnter},
       "Can't read option Split, the terminal was closed"},
  };
  for (const auto& c : cases) {
    auto got = Answer(c.chunks);
    ASSERT_FALSE(got.ok()) << c.name;
    EXPECT_EQ(got.status().message(), c.error) << c.name;
    EXPECT_EQ(prompt::IsInterrupt(got.status()), c.error == "interrupt") << c.name;
  }
  testing::FakeTerminal terminal(std::vector<std::string>{kEnter}, &drawn_);
  terminal.FailOpen("standard input is not a terminal");
  auto not_tty = AnswerOn(terminal);
  ASSERT_FALSE(not_tty.ok());
  EXPECT_EQ(not_tty.status().message(), "Can't read option Runtime, standard input is not a terminal");
}

}  // namespace
}  // namespace gleaner::cli
