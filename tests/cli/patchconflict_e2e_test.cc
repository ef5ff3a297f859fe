// The patchconflict command of the built program (after its banner) against a loopback server that offers a
// stand-in of the patch checking tool: the verdict with the tool's report, plain through a pipe and coloured
// on a terminal (unless TERM is "dumb"), and the refusals before anything is fetched.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/strings.h"
#include "platform/subprocess.h"
#include "testing/patch_tool_jars.h"
#include "testing/pty_session.h"
#include "testing/temp_dir.h"

namespace gleaner::cli {
namespace {

namespace fs = std::filesystem;
using testing::ToolJar;

class PatchConflictE2ETest : public testing::PatchToolServerTest {
 protected:
  void SetUp() override {
    PatchToolServerTest::SetUp();
    if (HasFatalFailure()) return;
    dir_.Write("home/bin/vorn", "#!/bin/sh\n");
    fs::create_directories(work());
  }

  fs::path work() const { return dir_.path() / "work"; }
  std::string home() const { return (dir_.path() / "home").string(); }

  std::vector<std::string> Environment(ToolJar expected = ToolJar::kClean) const {
    return {"GLEANER_PATCH_TOOL_URL=" + server_->url("/tool.jar"),
            "GLEANER_PATCH_TOOL_SHA256=" + jars_->Sha256(expected), "GLEANER_CA_FILE=" + server_->ca_file(),
            "TMPDIR=" + dir_.str()};
  }
  std::vector<std::string> Args(const std::string& vorn_home) const {
    return {GLEANER_BINARY, "--script", "patchconflict", "--jdkhome", jars_->JdkHome(), "--vornhome",
            vorn_home,      "-w",       work().string()};
  }

  // Runs the program without a terminal.
  platform::ProcessResult Run(const std::vector<std::string>& env, const std::string& vorn_home) {
    std::vector<std::string> argv = {"/usr/bin/env"};
    argv.insert(argv.end(), env.begin(), env.end());
    for (const std::string& a : Args(vorn_home)) argv.push_back(a);
    platform::RunOptions options;
    options.timeout = std::chrono::seconds(120);
    auto r = platform::NewPosixCommandRunner()->Run(argv, options);
    EXPECT_TRUE(r.ok()) << r.status().message();
    return r.ok() ? *r : platform::ProcessResult{};
  }

  testing::TempDir dir_;
};

TEST_F(PatchConflictE2ETest, PrintsTheVerdictAndTheReport) {
  auto clean = Run(Environment(), home());
  EXPECT_EQ(clean.exit_code, 0) << clean.err;
  EXPECT_TRUE(strings::EndsWith(clean.out, "\nNO CONFLICT\n\nChecking " + home() + "\nNo clashes found.\n\n"))
      << clean.out;
  EXPECT_EQ(server_->requests(), 1);

  // The clash report comes from a tool the digest setting names; the good jar already there is
  // replaced by it.
  server_->Serve(ToolJar::kClash);
  auto clash = Run(Environment(ToolJar::kClash), home());
  EXPECT_EQ(clash.exit_code, 0) << clash.err;
  EXPECT_TRUE(strings::EndsWith(
      clash.out, "\nCONFLICT DETECTED\n\nChecking " + home() + "\nPatch P-2 clashes with patch P-1\n\n"))
      << clash.out;
  EXPECT_EQ(server_->requests(), 2);
  EXPECT_EQ(testing::EntryNames(work()), std::vector<std::string>{"patching-tool-1.0.0.jar"});
  EXPECT_EQ(testing::EntryNames(dir_.path() / "home"), std::vector<std::string>{"bin"});
}

TEST_F(PatchConflictE2ETest, RefusesBeforeFetching) {
  auto bad_home = Run(Environment(), home() + "-missing");
  EXPECT_EQ(bad_home.exit_code, 1);
  EXPECT_TRUE(strings::Contains(
      bad_home.err,
      "Explicit Vorn home " + home() + "-missing is not valid: it has no " + home() + "-missing/bin/vorn."))
      << bad_home.err;

  std::vector<std::string> no_digest = Environment();
  no_digest[1] = "GLEANER_PATCH_TOOL_SHA256=";
  auto refused = Run(no_digest, home());
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_TRUE(strings::Contains(refused.err, "GLEANER_PATCH_TOOL_SHA256 is not set")) << refused.err;
  EXPECT_FALSE(strings::Contains(refused.out, "CONFLICT")) << refused.out;
  EXPECT_EQ(server_->requests(), 0);
  EXPECT_TRUE(testing::EntryNames(work()).empty());
}

// A tool that complains, one that runs past its bound and one stopped by Ctrl-C: the command
// fails, and its private copy of the tool is gone from the temporary folder.
TEST_F(PatchConflictE2ETest, AFailedRunLeavesNothingInTheTemporaryFolder) {
  const std::vector<std::string> kLeft = {"home", "work"};  // the test's own
  struct Case {
    const char* what;
    ToolJar jar;
    std::string bound;
    std::string error;
  };
  const Case kCases[] = {
      {"a complaint", ToolJar::kStderr, "",
       "Can't run jar patching-tool-1.0.0.jar, cannot read the patch folder"},
      {"past its bound", ToolJar::kHang, "GLEANER_COMMAND_TIMEOUT=1",
       "java did not end within 1 s and was killed"},
  };
  for (const Case& c : kCases) {
    server_->Serve(c.jar);
    std::vector<std::string> env = Environment(c.jar);
    if (!c.bound.empty()) env.push_back(c.bound);
    auto r = Run(env, home());
    EXPECT_EQ(r.exit_code, 1) << c.what;
    EXPECT_TRUE(strings::Contains(r.err, c.error)) << c.what << ": " << r.err;
    EXPECT_TRUE(strings::Contains(r.err, "FATA")) << c.what << ": " << r.err;
    EXPECT_EQ(testing::EntryNames(dir_.path()), kLeft) << c.what;
  }

  testing::PtySession session;
  ASSERT_TRUE(session.Start(Args(home()), Environment(ToolJar::kHang)));
  ASSERT_TRUE(session.WaitFor("Running ")) << session.PlainOutput();
  session.Send("\x03");
  EXPECT_EQ(session.WaitExit(), 130) << session.PlainOutput();
  EXPECT_TRUE(strings::Contains(session.PlainOutput(), "Interrupted")) << session.PlainOutput();
  EXPECT_EQ(testing::EntryNames(dir_.path()), kLeft);
}

TEST_F(PatchConflictE2ETest, ColoursTheVerdictOnATerminal) {
  struct Case {
    const char* term;
    bool coloured;
  } cases[] = {{"TERM=xterm", true}, {"TERM=dumb", false}};
  for (const Case& c : cases) {
    testing::PtySession session;
    std::vector<std::string> env = Environment();
    env.push_back(c.term);
    ASSERT_TRUE(session.Start(Args(home()), env));
    ASSERT_TRUE(session.WaitFor("No clashes found.")) << session.PlainOutput();
    EXPECT_EQ(session.WaitExit(), 0);
    EXPECT_EQ(strings::Contains(session.output(), "\x1b[32mNO CONFLICT\x1b[0m"), c.coloured) << c.term;
    EXPECT_TRUE(strings::Contains(session.PlainOutput(), "NO CONFLICT")) << c.term;
  }
}

}  // namespace
}  // namespace gleaner::cli
