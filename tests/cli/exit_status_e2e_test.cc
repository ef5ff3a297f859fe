// The exit statuses of the built program, one row per way a command ends: 0 when the command did
// its job (also when some collectors failed, which the summary line names), 1 with one fatal
// record as the last log record when it could not, and 1 without one for a command line that does
// not parse. The statuses after a signal are tested where the signal lands (download, profile).
#include <gtest/gtest.h>

#include <filesystem>

#include "base/strings.h"
#include "platform/subprocess.h"
#include "testing/sample_home.h"
#include "testing/sample_runtime.h"
#include "testing/temp_dir.h"
#include "testing/test_env.h"

namespace gleaner::cli {
namespace {

namespace fs = std::filesystem;

// Result of one run: exit_code stays -1 and err holds the runner's message when the program could
// not be run at all, so the status expectation fails and prints that message.
struct Outcome {
  int exit_code = -1;
  std::string err;
};

// Runs the program with `args` in `cwd`, without the start-up update check.
Outcome gleaner(const std::vector<std::string>& args, const fs::path& cwd) {
  // The caller's arguments follow the program path and the flag in the same order.
  std::vector<std::string> argv = {GLEANER_BINARY, "--script"};
  argv.insert(argv.end(), args.begin(), args.end());
  platform::RunOptions options;
  options.timeout = std::chrono::minutes(5);
  options.working_dir = cwd.string();
  auto r = testing::RealParts().runner->Run(argv, options);
  // A run that did not complete through the runner becomes {-1, message} instead of an error.
  if (!r.ok()) return {-1, r.status().message()};
  return {r->exit_code, r->err};
}

// The log records (lines that start with a level's colour).
std::vector<std::string> records(const std::string& err) {
  std::vector<std::string> out;
  for (std::string_view line : strings::Lines(err)) {
    // Only coloured lines count as records; plain lines such as usage text are skipped, so a
    // command line that does not parse yields no fatal record.
    if (strings::StartsWith(line, "\x1b[")) out.emplace_back(line);
  }
  return out;
}

class ExitStatusTest : public ::testing::Test {
 protected:
  // Runs once for the whole suite: the home, the JDK folders, the profile folder and one started
  // runtime are shared by every case.
  static void SetUpTestSuite() {
    dir_ = new testing::TempDir();
    testing::BuildSampleHome(dir_->path() / "home");
    // A JDK whose jstack always fails, for a run in which one collector fails.
    const fs::path real_bin = fs::path(testing::SampleRuntime::JavaPath()).parent_path();
    fs::create_directories(dir_->path() / "broken-jdk/bin");
    // jcmd is linked to the real tool so that only jstack fails and the run still ends with status
    // 0.
    fs::create_symlink(real_bin / "jcmd", dir_->path() / "broken-jdk/bin/jcmd");
    dir_->Write("broken-jdk/bin/jstack", "#!/bin/sh\necho 'jstack is broken' >&2\nexit 3\n");
    // Without execute permission the script would not run, and the collector would fail in a
    // different way.
    fs::permissions(dir_->path() / "broken-jdk/bin/jstack", fs::perms::owner_all);
    // An empty bin folder, so none of jcmd, jstack or jmap is found.
    fs::create_directories(dir_->path() / "no-jdk/bin");
    // A profile folder without snapshots.
    dir_->Write("prof_20250101T000000_pid1/snapshots.txt", "type,file,local_time,utc_time\n");
    // A failed start is stored in started_ instead of asserted here; SetUp reports it for each
    // test with the runtime's error.
    rt_ = new testing::SampleRuntime(dir_->path() / "home");
    started_ = rt_->Start();
  }
  static void TearDownTestSuite() {
    // The runtime is deleted before the folder that holds its home.
    delete rt_;
    delete dir_;
  }
  // Stops the test early when the shared runtime did not start, since most cases need its pid.
  void SetUp() override { ASSERT_TRUE(started_) << rt_->error(); }

  static std::string path(const std::string& relative) { return (dir_->path() / relative).string(); }

  static testing::TempDir* dir_;
  static testing::SampleRuntime* rt_;
  static bool started_;
};

testing::TempDir* ExitStatusTest::dir_ = nullptr;
testing::SampleRuntime* ExitStatusTest::rt_ = nullptr;
bool ExitStatusTest::started_ = false;

TEST_F(ExitStatusTest, EachWayACommandEnds) {
  // The live runtime's pid; the cases for a process that does not exist use pid 1 instead.
  const std::string pid = std::to_string(rt_->pid());
  const std::string home = path("home");
  enum class Fatal { kNone, kLast };
  struct Case {
    std::string name;
    std::vector<std::string> args;  // "-w <work>" is added to download
    int exit_code;
    std::string text;  // in the log
    Fatal fatal;
    bool writes;  // leaves something in the work folder
  };
  const Case kCases[] = {
      {"completed", {"download", "--vornhome", home, "-o", "conf"}, 0, "Collectors: ", Fatal::kNone, true},
      {"a collector failed",
       {"download", "-p", pid, "--jdkhome", path("broken-jdk"), "-o", "threaddump"},
       0,
       "failed: TakeThreadDump (manifest.json says why)",
       Fatal::kNone,
       true},
      {"neither pid nor home",
       {"download"},
       1,
       "Please specify a PID or explicit Vorn home",
       Fatal::kLast,
       false},
      {"pid of no runtime",
       {"download", "-p", "1", "-o", "conf"},
       1,
       "Process ID 1 not found or it's not a Vorn process.",
       Fatal::kLast,
       false},
      {"invalid home",
       {"download", "--vornhome", path("nowhere")},
       1,
       "is not valid: it has no ",
       Fatal::kLast,
       false},
      {"unknown option with a pid",
       {"download", "-p", pid, "-o", "bogus"},
       1,
       "Download option <bogus> unrecognized.",
       Fatal::kLast,
       false},
      {"unknown option with a home",
       {"download", "--vornhome", home, "-o", "bogus"},
       1,
       "Download option <bogus> unrecognized.",
       Fatal::kLast,
       false},
      {"unknown excluded option",
       {"download", "-p", pid, "-e", "bogus"},
       1,
       "Error in exclude option, Download option <bogus> unrecognized.",
       Fatal::kLast,
       false},
      {"JDK home without tools",
       {"download", "-p", pid, "--jdkhome", path("no-jdk"), "-o", "threaddump"},
       1,
       "JDK home " + path("no-jdk") + " holds no JDK tools: none of jcmd, jstack, jmap in " +
           path("no-jdk/bin"),
       Fatal::kLast,
       false},
      {"application that is not there",
       {"download", "--vornhome", home, "-o", "apps", "--app", "nosuch"},
       1,
       "Application nosuch not found: no folder " + home + "/apps/nosuch",
       Fatal::kLast,
       false},
      {"profile of no runtime", {"profile", "-p", "1"}, 1, "Process ID 1 not found", Fatal::kLast, false},
      {"profile JDK home without tools",
       {"profile", "-p", pid, "--jdkhome", path("no-jdk")},
       1,
       "holds no JDK tools",
       Fatal::kLast,
       false},
      {"report of fewer than two samples",
       {"profile", "--path", path("prof_20250101T000000_pid1")},
       1,
       "No report: it needs at least two samples",
       Fatal::kLast,
       false},
      {"patch tool without its digest",
       {"patchconflict", "--vornhome", home, "--jdkhome",
        fs::path(testing::SampleRuntime::JavaPath()).parent_path().parent_path().string()},
       1,
       "GLEANER_PATCH_TOOL_SHA256 is not set",
       Fatal::kLast,
       false},
      {"pids", {"pids"}, 0, "", Fatal::kNone, false},
      {"command line that does not parse", {"nosuch"}, 1, "unknown command \"nosuch\"", Fatal::kNone, false},
  };
  // Each case runs in a fresh folder that is both the working directory and, for download, the
  // work folder, so `writes` reflects only that case.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    testing::TempDir work;
    std::vector<std::string> args = c.args;
    // For example, {"download", "-p", pid, "-o", "conf"} becomes {..., "-w", <work>}; other
    // commands get no -w.
    if (args[0] == "download") args.insert(args.end(), {"-w", work.str()});
    Outcome o = gleaner(args, work.path());
    EXPECT_EQ(o.exit_code, c.exit_code) << o.err;
    EXPECT_TRUE(strings::Contains(o.err, c.text)) << o.err;
    std::vector<std::string> logged = records(o.err);
    size_t fatal = 0;
    // Counts the records that start with the fatal level's prefix; the bool adds 0 or 1.
    for (const std::string& r : logged) fatal += strings::StartsWith(r, "\x1b[31mFATA\x1b[0m[");
    // A fatal case needs exactly one fatal record, and it must be the last record and carry the
    // expected text, so nothing is logged after it.
    if (c.fatal == Fatal::kLast) {
      EXPECT_EQ(fatal, 1u) << o.err;
      ASSERT_FALSE(logged.empty());
      EXPECT_TRUE(strings::StartsWith(logged.back(), "\x1b[31mFATA\x1b[0m[")) << logged.back();
      EXPECT_TRUE(strings::Contains(logged.back(), c.text)) << logged.back();
    } else {
      EXPECT_EQ(fatal, 0u) << o.err;
    }
    // Any entry in the work folder counts as written, and the failure message lists the names
    // found.
    EXPECT_EQ(!testing::EntryNames(work.path()).empty(), c.writes)
        << strings::Join(testing::EntryNames(work.path()), " ");
  }
}

}  // namespace
}  // namespace gleaner::cli
