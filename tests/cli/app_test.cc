// Black-box tests of the built program: banner, help, version, alias resolution, parse errors,
// the debug switch and the pids listing of a real sample runtime.
#include "cli/app.h"

#include <gtest/gtest.h>

#include "base/strings.h"
#include "platform/subprocess.h"
#include "testing/foreign_runtime.h"
#include "testing/sample_home.h"
#include "testing/sample_runtime.h"
#include "testing/temp_dir.h"
#include "testing/unprivileged.h"

namespace gleaner::cli {
namespace {

platform::ProcessResult runGleaner(std::vector<std::string> args) {
  args.insert(args.begin(), GLEANER_BINARY);
  platform::RunOptions options;
  options.timeout = std::chrono::seconds(60);
  auto result = platform::NewPosixCommandRunner()->Run(args, options);
  EXPECT_TRUE(result.ok()) << result.status().message();
  return result.ok() ? *result : platform::ProcessResult{};
}

// Standard output without the banner (which must come first).
std::string afterBanner(const platform::ProcessResult& r) {
  EXPECT_TRUE(strings::StartsWith(r.out, Banner())) << r.out;
  return strings::StartsWith(r.out, Banner()) ? r.out.substr(Banner().size()) : r.out;
}

bool firstRecordIsDebugEnabled(const std::string& err) {
  std::string first = err.substr(0, err.find('\n'));
  return strings::StartsWith(first, "\x1b[37mDEBU\x1b[0m[") && strings::Contains(first, "] Debug enabled.");
}

TEST(AppTest, BannerHasFourLinesAndAnEmptyOne) {
  auto lines = strings::Split(Banner(), "\n");
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_TRUE(strings::EndsWith(lines[2], "collector"));
  EXPECT_TRUE(strings::EndsWith(lines[3], "v2.7.0"));
  EXPECT_EQ(lines[4], "");
  EXPECT_EQ(lines[5], "");
}

TEST(AppTest, UpdateCheckDecision) {
  struct Case {
    bool script;
    const char* command;
    bool want;
  } cases[] = {
      {false, "pids", true},     {false, "download", true}, {false, "patchconflict", true},
      {false, "update", false},  {false, "help", false},    {true, "pids", false},
      {true, "download", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ShouldCheckForUpdate(c.script, c.command), c.want) << c.command << c.script;
}

TEST(AppTest, NoArgumentsPrintsTheHelp) {
  auto r = runGleaner({});
  EXPECT_EQ(r.exit_code, 0);
  std::string help = afterBanner(r);
  EXPECT_TRUE(strings::StartsWith(
      help, "Collects information from Vorn ESB Runtimes and servers.\n\nOnline Help:      "))
      << help;
  EXPECT_TRUE(strings::Contains(help, "\nFeedback/Issues:  "));
  size_t last = 0;
  for (const char* name : {"download", "help", "interactive", "patchconflict", "pids", "profile", "update"}) {
    size_t at = help.find(std::string("\n  ") + name + " ");
    ASSERT_NE(at, std::string::npos) << name;
    EXPECT_GT(at, last) << name;
    last = at;
  }
  EXPECT_FALSE(strings::Contains(help, "--script"));
  EXPECT_FALSE(strings::Contains(help, "--prof"));
  EXPECT_EQ(r.err, "");
}

TEST(AppTest, Version) {
  auto r = runGleaner({"--version"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(afterBanner(r), "gleaner version 2.7.0\n");
}

TEST(AppTest, AliasesSelectCommands) {
  // A flag error shows the usage of the command the name selected.
  struct Case {
    const char* name;
    const char* usage;
  } cases[] = {
      {"p", "gleaner patchconflict [flags]"}, {"pids", "gleaner pids [flags]"},
      {"d", "gleaner download [flags]"},      {"i", "gleaner interactive [flags]"},
      {"u", "gleaner update [flags]"},        {"profile", "gleaner profile [flags]"},
  };
  for (const auto& c : cases) {
    auto r = runGleaner({"--script", c.name, "--no-such-flag"});
    EXPECT_EQ(r.exit_code, 1) << c.name;
    EXPECT_TRUE(
        strings::StartsWith(r.err, std::string("Error: unknown flag: --no-such-flag\nUsage:\n  ") + c.usage))
        << c.name << ": " << r.err;
    EXPECT_EQ(afterBanner(r), "unknown flag: --no-such-flag\n");
  }
}

TEST(AppTest, ParseErrors) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
    const char* err_start;
  } cases[] = {
      {{"bogus"},
       "unknown command \"bogus\" for \"gleaner\"",
       "Error: unknown command \"bogus\" for \"gleaner\"\nRun 'gleaner --help' for usage.\n"},
      {{"--bogus"}, "unknown flag: --bogus", "Error: unknown flag: --bogus\nUsage:\n  gleaner [command]\n"},
      {{"download", "-p", "abc"},
       "invalid argument \"abc\" for \"-p, --pid\" flag: parsing \"abc\": invalid syntax",
       "Error: invalid argument \"abc\" for \"-p, --pid\" flag: parsing \"abc\": invalid syntax\nUsage:\n"},
      {{"download", "--compress=maybe"},
       "invalid argument \"maybe\" for \"--compress\" flag: parsing \"maybe\": invalid syntax",
       "Error: invalid"},
      {{"profile", "--interval"},
       "flag needs an argument: --interval",
       "Error: flag needs an argument: --interval\n"},
  };
  for (const auto& c : cases) {
    auto r = runGleaner(c.args);
    EXPECT_EQ(r.exit_code, 1) << c.message;
    EXPECT_TRUE(strings::StartsWith(r.err, c.err_start)) << r.err;
    EXPECT_EQ(afterBanner(r), std::string(c.message) + "\n");
  }
}

TEST(AppTest, HelpTexts) {
  auto download = runGleaner({"help", "download"});
  EXPECT_EQ(download.exit_code, 0);
  std::string text = afterBanner(download);
  EXPECT_TRUE(strings::StartsWith(
      text, "Extract information from a vorn runtime.\nThis will access the java process"));
  EXPECT_TRUE(strings::Contains(
      text,
      "(no 'sudo -u <user_owner>' needed). Run by another\naccount, the options that attach to the JVM are "
      "skipped.\n\nOptions details:\n     heapdump : "));
  EXPECT_TRUE(strings::Contains(text, "Examples:\ngleaner download -o heapdump,threaddump -p 9999\n"));
  EXPECT_TRUE(strings::Contains(text, "  -o, --options strings"));
  EXPECT_TRUE(strings::Contains(text, "      --split string"));
  EXPECT_TRUE(strings::Contains(text, "(default \"500MB\")"));

  auto interactive = runGleaner({"interactive", "--help"});
  EXPECT_TRUE(
      strings::StartsWith(afterBanner(interactive),
                          "Run the collection in an interactive fashion.\n\tThis will allow you to select"));
  auto profile = runGleaner({"profile", "-h"});
  std::string profile_help = afterBanner(profile);
  EXPECT_TRUE(strings::Contains(profile_help, "\n\nBased on:\nhttps://"));
  for (const char* flag :
       {"--path", "--count", "--interval", "--no-apps", "--no-logs", "--no-report", "--config"}) {
    EXPECT_TRUE(strings::Contains(profile_help, flag)) << flag;
  }
  auto pids = runGleaner({"pids", "-h"});
  EXPECT_TRUE(strings::StartsWith(
      afterBanner(pids),
      "Get the process IDs (PIDs) for all the running Vorn Runtime in the current server."));
}

TEST(AppTest, DebugSwitch) {
  auto quiet = runGleaner({"--script", "help"});
  EXPECT_FALSE(strings::Contains(quiet.err, "Debug enabled."));
  auto loud = runGleaner({"--script", "-d", "help"});
  EXPECT_EQ(loud.exit_code, 0);
  EXPECT_TRUE(firstRecordIsDebugEnabled(loud.err)) << loud.err;
}

TEST(AppTest, PidsListsTheSampleRuntime) {
  testing::TempDir dir;
  auto home = dir.path() / "vorn";
  testing::BuildSampleHome(home);
  testing::SampleRuntime rt(home);
  ASSERT_TRUE(rt.Start()) << rt.error();
  std::string want = std::to_string(rt.pid()) + " 4.4.0 " + home.string();

  auto r = runGleaner({"--script", "pids"});
  EXPECT_EQ(r.exit_code, 0);
  auto lines = strings::Split(afterBanner(r), "\n");
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "");  // every line ends in a newline
  lines.pop_back();
  EXPECT_NE(std::find(lines.begin(), lines.end(), want), lines.end()) << r.out;
  EXPECT_EQ(r.err, "");

  auto d = runGleaner({"--script", "-d", "pids"});
  EXPECT_EQ(d.exit_code, 0);
  EXPECT_TRUE(firstRecordIsDebugEnabled(d.err)) << d.err;
  EXPECT_TRUE(strings::Contains(d.err, "] {" + std::to_string(rt.pid()) + " ")) << d.err;
  EXPECT_TRUE(strings::Contains(d.err, "Found vorn-module-boot-ee-*.jar files [" + home.string())) << d.err;
  EXPECT_TRUE(strings::Contains(d.out, "\n" + want + "\n"));
}

// Another account's program posing as a runtime, whose "-version" records its uid and then hangs:
// the listing runs it only with that account's ids, and ends after the version bound.
TEST(AppTest, PidsNeverRunsAnotherAccountsProgramAsRootNorHangsOnIt) {
  if (!testing::RunningAsRoot()) GTEST_SKIP() << "starting another account's process needs root";
  testing::TempDir dir;
  auto home = dir.path() / "vorn";
  testing::BuildSampleHome(home);
  testing::ForeignRuntime rt(home.string());
  rt.SleepOnVersion();
  ASSERT_TRUE(rt.Start()) << rt.error();

  auto r = runGleaner({"--script", "pids"});
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(strings::Contains(r.out, "\n" + std::to_string(rt.pid()) + " 4.4.0 " + home.string() + "\n"))
      << r.out;
  EXPECT_EQ(rt.RanAs(), std::vector<std::string>{"65534"});
}

}  // namespace
}  // namespace gleaner::cli
