#include "platform/subprocess.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <limits>
#include <thread>

#include "base/strings.h"
#include "testing/pty_session.h"
#include "testing/temp_dir.h"
#include "testing/unprivileged.h"

namespace gleaner::platform {
namespace {

CommandRunner& runner() {
  static const std::unique_ptr<CommandRunner> posix = NewPosixCommandRunner();
  return *posix;
}

TEST(SubprocessTest, CapturesBothOutputsInFullWithoutDeadlock) {
  // Several MiB on both streams at once would block a reader that drains one pipe at a time.
  auto r = runner().Run({"python3", "-c",
                         "import sys\nfor i in range(40000):\n  sys.stdout.write('o'*100+'\\n'); "
                         "sys.stderr.write('e'*100+'\\n')"},
                        {});
  ASSERT_TRUE(r.ok()) << r.status().message();
  EXPECT_TRUE(r->Succeeded());
  EXPECT_EQ(r->out.size(), 40000u * 101);
  EXPECT_EQ(r->err.size(), 40000u * 101);
}

TEST(SubprocessTest, ReportsExitStatusAndStartFailure) {
  auto r = runner().Run({"sh", "-c", "echo oops >&2; exit 3"}, {});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->exit_code, 3);
  EXPECT_EQ(r->err, "oops\n");
  EXPECT_EQ(r->Describe(), "exit status 3");
  auto missing = runner().Run({"/nonexistent/tool"}, {});
  EXPECT_FALSE(missing.ok());
}

TEST(SubprocessTest, ArgumentsAreNotInterpretedByAShell) {
  auto r = runner().Run({"printf", "%s|", "a b", "$HOME", ";ls"}, {});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->out, "a b|$HOME|;ls|");
}

// Whether `pid` has ended (gone, or a zombie nobody reaped yet), waiting at most five seconds.
bool ends(int pid) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < deadline) {
    std::string stat = testing::ReadFile("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    if (stat.empty() || (close != std::string::npos && stat.compare(close, 4, ") Z ") == 0)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(SubprocessTest, TimeoutKillsTheChildsWholeGroup) {
  // The child leads a group of its own; a background grandchild in it holds the output pipe open.
  RunOptions options;
  options.timeout = std::chrono::milliseconds(300);
  auto r = runner().Run({"sh", "-c", "sleep 30 & echo $! $$; cut -d' ' -f5 /proc/$$/stat; exec sleep 30"},
                        options);
  ASSERT_TRUE(r.ok()) << r.status().message();
  EXPECT_TRUE(r->timed_out);
  EXPECT_FALSE(r->Succeeded());
  EXPECT_EQ(r->Describe(), "signal: killed (time limit reached)");
  auto lines = strings::Lines(r->out);
  ASSERT_GE(lines.size(), 2u) << r->out;
  auto pids = strings::Split(lines[0], " ");
  ASSERT_EQ(pids.size(), 2u) << r->out;
  EXPECT_EQ(lines[1], pids[1]) << "the child's process group is its own pid";
  EXPECT_TRUE(ends(std::stoi(pids[0]))) << "grandchild " << pids[0] << " outlived the bound";
}

TEST(SubprocessTest, TimeoutEndsTheReadWhenADescendantLeftTheGroup) {
  // A descendant in a session of its own escapes the group kill but keeps the pipes; the run still
  // ends at the bound instead of waiting for it.
  RunOptions options;
  options.timeout = std::chrono::milliseconds(300);
  auto r = runner().Run({"sh", "-c", "setsid sleep 30 & echo $!"}, options);
  ASSERT_TRUE(r.ok()) << r.status().message();
  EXPECT_TRUE(r->timed_out);
  auto escaped = strings::ParseInt(strings::TrimSpace(r->out));
  ASSERT_TRUE(escaped) << r->out;
  ::kill(static_cast<pid_t>(*escaped), SIGKILL);
}

TEST(SubprocessTest, OutputsAreCappedWhileTheChildRunsToItsEnd) {
  RunOptions options;
  options.max_output = 1000;
  auto r = runner().Run({"sh", "-c", "head -c 3000000 /dev/zero; head -c 500 /dev/zero >&2"}, options);
  ASSERT_TRUE(r.ok()) << r.status().message();
  EXPECT_TRUE(r->Succeeded());  // the rest was read and dropped, so the child never blocked
  EXPECT_EQ(r->out.size(), 1000u);
  EXPECT_TRUE(r->out_truncated);
  EXPECT_EQ(r->err.size(), 500u);
  EXPECT_FALSE(r->err_truncated);
}

TEST(SubprocessTest, ChildGetsNoneOfOurOpenFiles) {
  testing::TempDir dir;
  int fd = ::open(dir.Write("secret", "x").c_str(), O_RDONLY);  // inheritable on purpose
  ASSERT_GE(fd, 3);
  auto r = runner().Run(
      {"sh", "-c",
       "if [ -e /proc/$$/fd/" + std::to_string(fd) + " ]; then echo leaked; else echo closed; fi"},
      {});
  ::close(fd);
  ASSERT_TRUE(r.ok()) << r.status().message();
  EXPECT_EQ(r->out, "closed\n");
}

TEST(SubprocessTest, RunsAsAnotherAccount) {
  if (!testing::RunningAsRoot()) GTEST_SKIP() << "switching accounts needs root";
  struct Case {
    Identity as;
    const char* want;  // id -u, id -g, id -G
  } cases[] = {
      {{65534, 65534, {}}, "65534\n65534\n65534\n"},
      {{65534, 65534, {100, 65534}}, "65534\n65534\n65534 100\n"},
      {{1234, 4321, {}}, "1234\n4321\n4321\n"},
  };
  for (const auto& c : cases) {
    RunOptions options;
    options.run_as = c.as;
    auto r = runner().Run({"sh", "-c", "id -u; id -g; id -G"}, options);
    ASSERT_TRUE(r.ok()) << r.status().message();
    EXPECT_EQ(r->out, c.want) << c.as.uid;
  }
  // Of our environment, another account's child sees the search path and language only.
  ::setenv("GLEANER_TEST_TOKEN", "hunter2", 1);
  RunOptions as_nobody;
  as_nobody.run_as = Identity{65534, 65534, {}};
  auto theirs = runner().Run({"env"}, as_nobody);
  auto ours = runner().Run({"env"}, {});
  ::unsetenv("GLEANER_TEST_TOKEN");
  ASSERT_TRUE(theirs.ok() && ours.ok());
  EXPECT_FALSE(strings::Contains(theirs->out, "GLEANER_TEST_TOKEN")) << theirs->out;
  EXPECT_TRUE(strings::Contains(theirs->out, "PATH=")) << theirs->out;
  EXPECT_TRUE(strings::Contains(ours->out, "GLEANER_TEST_TOKEN=hunter2\n")) << ours->out;

  // The switch happens before the working folder is entered: one only root may enter fails.
  testing::TempDir dir;
  RunOptions options;
  options.run_as = Identity{65534, 65534, {}};
  options.working_dir = dir.str();  // 0700, root's
  auto r = runner().Run({"pwd"}, options);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.status().message(), "can't run pwd as uid 65534: chdir: Permission denied");
}

TEST(SubprocessTest, NeverRunsWithOurIdsWhenTheSwitchFails) {
  // Without root the switch fails, and the program must not start at all.
  testing::TempDir dir;
  testing::OpenToAll(dir.path());
  std::string marker = (dir.path() / "ran").string();
  EXPECT_TRUE(testing::RunUnprivileged([&] {
    RunOptions options;
    options.run_as = Identity{0, 0, {}};
    auto r = runner().Run({"touch", marker}, options);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.status().message(), "can't run touch as uid 0: setgroups: Operation not permitted");
  }));
  EXPECT_FALSE(std::filesystem::exists(marker));
}

// What a child learns about the terminal the tool runs on and what it can push into it: it tries
// to open /dev/tty, then to push a line into the terminal's input (TIOCSTI) through that and
// through every standard descriptor, and reports its session, group, standard input and open
// descriptors.
constexpr const char* kTerminalProbe = R"(
import fcntl, os, termios
fds = [0, 1, 2]
try:
    fds.append(os.open('/dev/tty', os.O_RDWR))
    tty = 'open'
except OSError:
    tty = 'refused'
pushed = 0
for fd in fds:
    for ch in b'gleaner-' + b'injected\n':
        try:
            fcntl.ioctl(fd, termios.TIOCSTI, bytes([ch]))
            pushed += 1
        except OSError:
            pass
for fd in fds[3:]:
    os.close(fd)
open_fds = []
for name in os.listdir('/proc/self/fd'):
    try:
        os.readlink('/proc/self/fd/' + name)
        open_fds.append(int(name))
    except OSError:
        pass
me = os.getpid()
print('tty=%s pushed=%d session=%s group=%s stdin=%s fds=%s' % (
    tty, pushed, 'own' if os.getsid(0) == me else 'shared', 'own' if os.getpgid(0) == me else 'shared',
    os.readlink('/proc/self/fd/0'), ','.join(str(n) for n in sorted(open_fds))))
)";

// The tool runs on root's terminal; its children, with our ids or another account's, never reach it.
TEST(SubprocessTest, ChildrenNeverReachTheTerminalTheToolRunsOn) {
  std::vector<std::optional<Identity>> accounts = {std::nullopt};
  if (testing::RunningAsRoot()) accounts.push_back(Identity{65534, 65534, {}});
  for (const auto& account : accounts) {
    const std::string label = account ? "as uid 65534" : "with our ids";
    testing::PtySession session;
    ASSERT_TRUE(session.StartFunction([&account] {
      RunOptions options;
      options.run_as = account;
      options.timeout = std::chrono::seconds(60);
      // A path: the search path of the account running the tests may lead into its own home.
      auto r = runner().Run({"/usr/bin/python3", "-c", kTerminalProbe}, options);
      std::string report =
          "probe: " + (r.ok() ? r->out + r->err : "start failed: " + r.status().message()) + "\n";
      return ::write(1, report.data(), report.size()) == static_cast<ssize_t>(report.size()) ? 0 : 1;
    }));
    ASSERT_TRUE(session.WaitFor("probe: ")) << label << ": " << session.output();
    ASSERT_TRUE(session.WaitFor("\n")) << label << ": " << session.output();
    EXPECT_EQ(session.WaitExit(), 0) << label;
    EXPECT_TRUE(strings::Contains(
        session.output(), "probe: tty=refused pushed=0 session=own group=own stdin=/dev/null fds=0,1,2"))
        << label << ": " << session.output();
    EXPECT_FALSE(strings::Contains(session.output(), "gleaner-injected"))
        << label << ": " << session.output();
  }
}

// A name runs only from an absolute folder of PATH, and only a program nobody else can change:
// with an empty entry, "." or a folder open to all in PATH, root must not run what lies there.
TEST(SubprocessTest, NamesAreFoundInTrustedAbsoluteFoldersOnly) {
  testing::TempDir dir;
  const std::string script = "#!/bin/sh\necho ran\n";
  for (const char* folder : {"cwd", "open", "bin"}) {
    auto made = dir.Write(std::string(folder) + "/gleaner-probe", script);
    ASSERT_EQ(::chmod(made.c_str(), 0755), 0);
  }
  ASSERT_EQ(::chmod((dir.path() / "open").c_str(), 0777), 0);
  const std::string saved_path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  const std::filesystem::path saved_cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path() / "cwd");
  struct Case {
    std::string search_path;
    std::string want;  // the output, or the error
  } cases[] = {
      {":/nonexistent", "exec: \"gleaner-probe\": executable file not found in $PATH"},
      {".:cwd:../cwd", "exec: \"gleaner-probe\": executable file not found in $PATH"},
      {dir.str() + "/open:" + dir.str() + "/bin",
       "not running gleaner-probe: " + std::filesystem::canonical(dir.path()).string() +
           "/open can be changed by any account"},
      {"::" + dir.str() + "/bin", "ran\n"},
  };
  for (const auto& c : cases) {
    ::setenv("PATH", c.search_path.c_str(), 1);
    auto r = runner().Run({"gleaner-probe"}, {});
    if (r.ok()) {
      EXPECT_EQ(r->out, c.want) << c.search_path;
    } else {
      EXPECT_EQ(r.status().message(), c.want) << c.search_path;
      EXPECT_EQ(r.status().Is(Status::Kind::kNotFound), strings::StartsWith(c.want, "exec:"))
          << c.search_path;
    }
  }
  ::setenv("PATH", saved_path.c_str(), 1);
  std::filesystem::current_path(saved_cwd);
}

// A bound longer than the clock can count from now neither wraps around nor ends the child at once.
TEST(SubprocessTest, ABoundBeyondTheClocksRangeWaitsForTheChild) {
  RunOptions options;
  options.timeout = std::chrono::milliseconds(std::numeric_limits<int64_t>::max());
  auto r = runner().Run({"sh", "-c", "echo done"}, options);
  ASSERT_TRUE(r.ok()) << r.status().message();
  EXPECT_FALSE(r->timed_out);
  EXPECT_TRUE(r->Succeeded()) << r->Describe();
  EXPECT_EQ(r->out, "done\n");
}

}  // namespace
}  // namespace gleaner::platform
