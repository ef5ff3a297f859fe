/*
 * Tests runtime discovery in two layers. The first is a set of pure helpers that read a command
 * line, a Java path, a home folder, version output or a release file. The second is
 * DetectVornProcesses, which walks a process list and fills one VornProcess per Java runtime it
 * accepts. The DetectTest fixture points the environment at a FakeProc tree and, once a test calls
 * fakeRunner, at a FakeRunner, so each test decides which processes exist and what a "-version"
 * run prints, then checks which runs happened and with what options. GatheringRunner measures how
 * many version runs overlap. DetectRealTest starts real processes, some of them only as root.
 */
#include "discovery/detection.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>

#include "base/strings.h"
#include "platform/system.h"
#include "testing/fake_proc.h"
#include "testing/fake_runner.h"
#include "testing/foreign_runtime.h"
#include "testing/sample_home.h"
#include "testing/sample_runtime.h"
#include "testing/temp_dir.h"
#include "testing/test_env.h"
#include "testing/unprivileged.h"

namespace gleaner::discovery {
namespace {
namespace fs = std::filesystem;

// getVornHome takes the first whitespace-separated token carrying the marker with "=", strips
// double quotes, and ends the value at the next "=" or space. So "a=b" gives "a", and a quoted
// path with a space keeps only its first part. A bare "=" gives an empty home, which counts as
// success. Only a command with no such token fails.
TEST(InferenceTest, VornHomeFromCommandLine) {
  struct Case {
    const char* cmd;
    const char* want;  // nullptr: fails
  } cases[] = {
      {"java -Dvorn.home=/opt/vorn -jar boot.jar", "/opt/vorn"},
      {"java -Dvorn.home=\"C:\\vorn\" -jar boot.jar", "C:\\vorn"},
      {"java -Dvorn.home=C:\\vorn\" -jar boot.jar", "C:\\vorn"},
      {"java -Dvorn.home=\"C:\\vorn -jar boot.jar", "C:\\vorn"},
      {"java -Dvorn.home=a=b", "a"},
      {"java  \t-Dvorn.home=/x\t  y", "/x"},                           // tokens are trimmed
      {"java -Dvorn.home=\"/opt/Vorn Runtime/vorn\" x", "/opt/Vorn"},  // cut at the first space
      {"java -Dvorn.home -Dvorn.home=/later", "/later"},               // a marker without "=" is passed over
      {"java -Dvorn.home=", ""},
      {"java -Dvorn.home", nullptr},
      {"java -jar boot.jar", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    auto got = getVornHome(c.cmd);
    if (c.want == nullptr) {
      ASSERT_FALSE(got.ok()) << c.cmd;
      // The expected error is built from the whole command text, including an empty command.
      EXPECT_EQ(got.status().message(), std::string("Error infering VORN_HOME from ") + c.cmd);
    } else {
      ASSERT_TRUE(got.ok()) << c.cmd;
      EXPECT_EQ(*got, c.want) << c.cmd;
    }
  }
}

// inferJavaExe returns the first word as written, quotes included, after trimming tabs. An empty
// command fails, and so does one that starts with a space, with a message that ends in the command
// itself.
TEST(InferenceTest, JavaExeFromCommandLine) {
  struct Case {
    const char* cmd;
    const char* want;
  } cases[] = {
      {"/usr/lib/jvm/java-17/bin/java -Dvorn.home=/v", "/usr/lib/jvm/java-17/bin/java"},
      {"javaw.exe -Dvorn.home=C:\\v", "javaw.exe"},
      {"\"/opt/my jdk/bin/java\" -jar x", "\"/opt/my"},  // a quoted path with spaces keeps its first part
      {"\tjava\t", "java"},
  };
  for (const auto& c : cases) EXPECT_EQ(inferJavaExe(c.cmd).value_or("?"), c.want) << c.cmd;
  for (const char* cmd : {"", " leading-space"}) {
    auto got = inferJavaExe(cmd);
    ASSERT_FALSE(got.ok()) << cmd;
    EXPECT_EQ(got.status().message(), std::string("Fail to infer java bin ") + cmd);
  }
}

// getJavaHome removes the last two path parts. For "/bin/java" that leaves the root, and a path
// with fewer parts than that gives ".".
TEST(InferenceTest, JavaHomeIsTwoLevelsUp) {
  struct Case {
    const char* exe;
    const char* want;
  } cases[] = {
      {"/jdk1.8.0_201/jre/bin/java", "/jdk1.8.0_201/jre"},
      {"/usr/lib/jvm/java-17-openjdk-amd64/bin/java", "/usr/lib/jvm/java-17-openjdk-amd64"},
      {"/bin/java", "/"},
      {"java", "."},
      {"bin/java", "."},
  };
  for (const auto& c : cases) EXPECT_EQ(getJavaHome(c.exe), c.want) << c.exe;
}

// getVornVersion looks in lib/boot for a jar of the ee or gw edition, matching case-insensitively,
// and returns the rest of the name in lower case. The gw edition keeps its "gw-" prefix, and a
// boot jar with no edition is ignored. With two matches, the first in file-name order wins, so
// 3.9.5 is chosen over 4.1.0.
TEST(InferenceTest, BootJarVersions) {
  struct Case {
    std::vector<const char*> files;  // below lib/boot
    const char* want;                // nullptr: fails
  } cases[] = {
      {{"vorn-module-boot-ee-4.4.0.jar"}, "4.4.0"},
      {{"vorn-module-boot-ee-4.3.0-hf1.jar"}, "4.3.0-hf1"},
      {{"Vorn-Module-Boot-EE-4.4.0-HF1.jar"}, "4.4.0-hf1"},
      {{"vorn-module-boot-gw-2.1.0.jar"}, "gw-2.1.0"},
      {{"vorn-module-boot-4.3.0.jar"}, nullptr},
      {{"vorn-module-boot-4.3.0.jar", "vorn-module-boot-ee-4.2.1.jar"}, "4.2.1"},
      {{"vorn-module-boot-ee-3.9.5.jar", "vorn-module-boot-ee-4.1.0.jar"}, "3.9.5"},  // file-name order
      {{"other.jar"}, nullptr},
      {{}, nullptr},
  };
  for (const auto& c : cases) {
    testing::TempDir home;
    fs::create_directories(home.path() / "lib/boot");
    for (const char* f : c.files) home.Write(std::string("lib/boot/") + f, "jar");
    auto got = getVornVersion(home.str());
    std::string label = c.files.empty() ? "(none)" : c.files.front();
    if (c.want == nullptr) {
      ASSERT_FALSE(got.ok()) << label;
      EXPECT_EQ(got.status().message(),
                "Couldn't find vorn-module-boot-ee-*.jar in " + home.str() + " to determinate the version");
    } else {
      EXPECT_EQ(got.value_or("?"), c.want) << label;
    }
  }
  // A home with no lib/boot folder fails as well, rather than giving an empty version.
  EXPECT_FALSE(getVornVersion("/nonexistent/vorn").ok());
}

// Only files directly in apps whose names end in "-anchor.txt" count. The apps/a folder, the file
// inside it and the ".bak" name add nothing, giving 3. A home without apps counts 0, and an empty
// home string is an error.
TEST(InferenceTest, CountsApplicationAnchors) {
  testing::TempDir home;
  EXPECT_EQ(countApplicationsRunning(home.str()).value_or(-1), 0);  // no apps folder
  home.Write("apps/a-anchor.txt", "");
  home.Write("apps/b-anchor.txt", "");
  home.Write("apps/c-anchor.txt", "");
  home.Write("apps/a/readme.txt", "");
  home.Write("apps/notes-anchor.txt.bak", "");
  EXPECT_EQ(countApplicationsRunning(home.str()).value_or(-1), 3);
  auto empty = countApplicationsRunning("");
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.status().message(), "Vorn home is required");
}

// JDK layouts: 8 (tools.jar beside a jre folder), 17 (bin/jcmd, no tools.jar), and a bare JRE.
TEST(InferenceTest, SdkHomeInference) {
  // jdk8/jre maps up to jdk8, where lib/tools.jar lies, and jdk8 maps to itself. jdk17 qualifies
  // through its bin/jcmd. The bare jre fails, and nojdk/jre17 fails too, even though its parent
  // has a bin/jcmd.
  testing::TempDir root;
  root.Write("jdk8/lib/tools.jar", "jar");
  root.Write("jdk8/jre/bin/java", "");
  root.Write("jdk17/bin/java", "");
  root.Write("jdk17/bin/jcmd", "");
  root.Write("jdk17/release", "JAVA_VERSION=\"17.0.15\"\n");
  root.Write("jre/bin/java", "");
  root.Write("jre/release", "JAVA_VERSION=\"17.0.15\"\n");
  root.Write("nojdk/bin/jcmd", "");  // a bin folder with a jcmd link, as /usr has
  root.Write("nojdk/jre17/bin/java", "");
  std::string r = root.str();
  struct Case {
    std::string java_home;
    std::string want;  // empty: fails
  } cases[] = {
      {r + "/jdk8/jre", r + "/jdk8"}, {r + "/jdk8", r + "/jdk8"},
      {r + "/jdk17", r + "/jdk17"},   {r + "/jre", ""},
      {r + "/nojdk/jre17", ""},       {"", ""},
  };
  for (const auto& c : cases) {
    auto got = inferJavaSdkHome(c.java_home);
    if (c.want.empty()) {
      ASSERT_FALSE(got.ok()) << c.java_home;
      EXPECT_EQ(got.status().message(),
                "Can't infer SDK patch from JAVA_HOME " + c.java_home + ". Probably it's a JRE version");
    } else {
      EXPECT_EQ(got.value_or("?"), c.want) << c.java_home;
    }
  }
}

// parseJavaVersion returns the quoted text after "version", even when a "Picked up" line comes
// first. Output with no quoted version gives an empty string, not an error.
TEST(InferenceTest, JavaVersionOutputs) {
  struct Case {
    const char* output;
    const char* want;
  } cases[] = {
      {"java version \"1.8.0_292\"\nJava(TM) SE Runtime Environment (build 1.8.0_292-b10)\n", "1.8.0_292"},
      {"openjdk version \"1.7.0_80\"\n", "1.7.0_80"},
      {"openjdk version \"17.0.15\" 2025-04-15\nOpenJDK Runtime Environment (build "
       "17.0.15+6-Debian-1deb12u1)\n",
       "17.0.15"},
      {"openjdk version \"11.0.11\" 2021-04-20\n", "11.0.11"},
      {"Picked up JAVA_TOOL_OPTIONS: -Xmx1g\nopenjdk version \"21\" 2023-09-19\n", "21"},
      {"no version here\n", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(parseJavaVersion(c.output), c.want) << c.output;
}

TEST(InferenceTest, JavaVersionRunsTheGivenProgramWithItsOptions) {
  testing::FakeRunner runner;
  runner.AnswerOk({"/jdk8/bin/java", "-version"}, "ignored stdout 1.8.0_111", "java version \"1.8.0_292\"\n");
  platform::ProcessResult failed;
  failed.exit_code = 1;
  failed.err = "openjdk version \"17.0.1\"";
  runner.Answer({"/broken/java"}, failed);
  platform::ProcessResult hung;
  hung.timed_out = true;
  hung.exit_code = 0;
  hung.err = "openjdk version \"17.0.1\"";
  runner.Answer({"/hung/java"}, hung);

  platform::RunOptions options;
  options.timeout = std::chrono::seconds(3);
  options.run_as = platform::Identity{65534, 65534, {}};
  // The version comes from standard error, although standard output holds version-like text.
  // Output is discarded, and the caller's timeout and run_as pass through unchanged.
  EXPECT_EQ(javaVersionOf(runner, "/jdk8/bin/java", "cmd", options).value_or("?"), "1.8.0_292");
  ASSERT_EQ(runner.calls().size(), 1u);
  EXPECT_EQ(runner.calls()[0], (std::vector<std::string>{"/jdk8/bin/java", "-version"}));
  const platform::RunOptions used = runner.options()[0];
  EXPECT_TRUE(used.discard_out);
  EXPECT_EQ(used.timeout, options.timeout);
  EXPECT_EQ(used.run_as, options.run_as);
  // A non-zero exit, a timeout (even with exit 0 and a readable version), a program the runner has
  // no answer for, and an empty path all give one error. That error names the command-line label
  // passed in, not the program.
  for (const char* program : {"/broken/java", "/hung/java", "/missing/java", ""}) {
    auto got = javaVersionOf(runner, program, "the command line", {});
    ASSERT_FALSE(got.ok()) << program;
    EXPECT_EQ(got.status().message(), "Error infering JAVA_HOME from the command line");
  }
}

// The release file of a Java home, read without running anything.
TEST(InferenceTest, JavaVersionFromTheReleaseFile) {
  // javaVersionFromRelease reads only a regular file named release in the home, at most 65536
  // bytes, and does not follow a link to it. It strips quotes and a carriage return from
  // JAVA_VERSION, and a value that does not look like a version counts as absent. The huge case
  // puts 70 KiB after a valid first line, so the size limit is applied before any parsing.
  testing::TempDir elsewhere;
  auto good = elsewhere.Write("release", "JAVA_VERSION=\"17.0.15\"\n");
  std::string huge = "JAVA_VERSION=\"17.0.15\"\n" + std::string(70 * 1024, '#');
  struct Case {
    const char* name;
    std::function<void(const testing::TempDir& home)> arrange;
    const char* want;        // nullptr: fails
    const char* error_tail;  // the error after the path of the release file
  } cases[] = {
      {"JDK 17",
       [](const testing::TempDir& h) {
         h.Write("release",
                 "IMPLEMENTOR=\"Debian\"\n"
                 "JAVA_RUNTIME_VERSION=\"17.0.15+6\"\n"
                 "JAVA_VERSION=\"17.0.15\"\n"
                 "JAVA_VERSION_DATE=\"2025-04-15\"\n");
       },
       "17.0.15", nullptr},
      {"JDK 8", [](const testing::TempDir& h) { h.Write("release", "JAVA_VERSION=\"1.8.0_292\"\r\n"); },
       "1.8.0_292", nullptr},
      {"unquoted", [](const testing::TempDir& h) { h.Write("release", "JAVA_VERSION=21\n"); }, "21", nullptr},
      {"missing", [](const testing::TempDir&) {}, nullptr, ": No such file or directory"},
      {"no JAVA_VERSION",
       [](const testing::TempDir& h) { h.Write("release", "JAVA_VERSION_DATE=\"2025-04-15\"\n"); }, nullptr,
       ""},
      {"not a version", [](const testing::TempDir& h) { h.Write("release", "JAVA_VERSION=\"$(reboot)\"\n"); },
       nullptr, ""},
      {"link to elsewhere",
       [&](const testing::TempDir& h) { fs::create_symlink(good, h.path() / "release"); }, nullptr,
       ": Too many levels of symbolic links"},
      {"folder", [](const testing::TempDir& h) { fs::create_directories(h.path() / "release"); }, nullptr,
       ": not a regular file"},
      {"FIFO",
       [](const testing::TempDir& h) { ASSERT_EQ(::mkfifo((h.path() / "release").c_str(), 0644), 0); },
       nullptr, ": not a regular file"},
      {"huge", [&](const testing::TempDir& h) { h.Write("release", huge); }, nullptr,
       ": more than 65536 bytes"},
  };
  for (const auto& c : cases) {
    testing::TempDir home;
    c.arrange(home);
    auto got = javaVersionFromRelease(home.str());
    std::string release = home.str() + "/release";
    if (c.want != nullptr) {
      EXPECT_EQ(got.value_or("?"), c.want) << c.name;
    } else if (*c.error_tail == '\0') {
      ASSERT_FALSE(got.ok()) << c.name;
      EXPECT_EQ(got.status().message(), "no JAVA_VERSION in " + release) << c.name;
    } else {
      ASSERT_FALSE(got.ok()) << c.name;
      EXPECT_TRUE(strings::EndsWith(got.status().message(), release + c.error_tail))
          << c.name << ": " << got.status().message();
    }
  }
}

// A fake /proc tree with runtimes and other processes.
class DetectTest : public ::testing::Test {
 protected:
  // A JDK 17 below the disk folder with the given release file; returns its java.
  std::string jdk(const std::string& name, const std::string& release) {
    // The jcmd file makes the folder qualify as a JDK home in inferJavaSdkHome.
    disk_.Write(name + "/bin/jcmd", "");
    disk_.Write(name + "/release", release);
    disk_.Write(name + "/bin/java", "");
    // The canonical path lets tests compare JavaExec directly, with no link differences in the
    // temporary folder's path.
    return (fs::canonical(disk_.path()) / name / "bin/java").string();
  }

  // The fake runner answers the "-version" runs of a test.
  testing::FakeRunner& fakeRunner() {
    // The fake runner is installed only when a test asks for it. A test that never calls this
    // keeps whatever runner TestEnv set up.
    env_.env.runner = &runner_;
    return runner_;
  }

  // The effective uid, given as owner to processes that should count as the tool's own.
  const uint32_t me_ = static_cast<uint32_t>(geteuid());
  testing::FakeProc proc_;
  testing::TempDir disk_;
  testing::FakeRunner runner_;
  testing::TestEnv env_;
  // DetectVornProcesses then lists only the processes a test adds to the fake /proc tree.
  DetectTest() { env_.env.system = &proc_.system(); }
};

TEST_F(DetectTest, FindsRuntimesAndTheirFacts) {
  std::string home = (disk_.path() / "vorn").string();
  testing::BuildSampleHome(home);
  std::string java = jdk("jdk17", "");  // a release file without the version
  testing::FakeRunner& runner = fakeRunner();
  runner.AnswerOk({java, "-version"}, "", "openjdk version \"17.0.15\" 2025-04-15\n");
  runner.AnswerOk({"/usr/bin/java"}, "", "openjdk version \"17.0.15\" 2025-04-15\n");

  // Pid 10 is a full runtime. Pid 11 is python and excluded, and pid 13 has no command line. Pid
  // 14 lacks the marker. Pid 12 is kept from its command line alone, pid 15 has a marker with no
  // value, and pid 16 names /usr/bin/java only in its first word.
  proc_.AddProcess(10, "java -Dvorn.home=" + home + " -Ddb.password=x -jar boot.jar", java, me_);
  proc_.AddProcess(11, "/usr/bin/python3 -Dvorn.home=/not/here");
  proc_.AddProcess(12, "javaw.exe -Dvorn.home=C:\\vorn");  // no executable link: taken from the command line
  proc_.AddProcess(14, "java -jar other.jar", java);
  proc_.AddProcess(15, "java -Dvorn.home -jar x.jar");            // marker without a value
  proc_.AddProcess(16, "/usr/bin/java -Dvorn.home=/v", "", me_);  // a first word is never run
  fs::create_directories(proc_.root().path() / "13");             // vanished: no command line

  auto found = DetectVornProcesses(env_.env);
  // Only the executable the system names was run, bounded, with our own ids.
  ASSERT_EQ(runner.calls().size(), 1u);
  EXPECT_EQ(runner.calls()[0], (std::vector<std::string>{java, "-version"}));
  EXPECT_EQ(runner.options()[0].timeout, kJavaVersionTimeout);
  EXPECT_FALSE(runner.options()[0].run_as);
  // Four results in pid order: 10, 12, 15 and 16.
  ASSERT_EQ(found.size(), 4u);
  const VornProcess& p = found[0];
  EXPECT_EQ(p.Pid, 10);
  EXPECT_EQ(p.Cmd, "java -Dvorn.home=" + home + " -Ddb.password=x -jar boot.jar");
  EXPECT_EQ(p.VornHome, home);
  EXPECT_EQ(p.VornVersion, "4.4.0");
  EXPECT_EQ(p.AppsCount, 2);
  EXPECT_EQ(p.JavaExec, java);
  EXPECT_EQ(p.JavaHome, (disk_.path() / "jdk17").string());
  EXPECT_EQ(p.JavaSdkHome, (disk_.path() / "jdk17").string());
  EXPECT_EQ(p.JavaVersion, "17.0.15");
  // Memory is the fake page counts times the system page size. CPUs, total memory and threads are
  // the values FakeProc supplies.
  EXPECT_EQ(p.MemoryReserved, 200u * static_cast<uint64_t>(sysconf(_SC_PAGESIZE)));
  EXPECT_EQ(p.MemoryVirtual, 1000u * static_cast<uint64_t>(sysconf(_SC_PAGESIZE)));
  EXPECT_EQ(p.CPUsCount, 2);
  EXPECT_EQ(p.TotalMem, 8192u);
  EXPECT_EQ(p.ThreadCount, 9);
  EXPECT_EQ(p.Owner, p.CurrentUser);
  EXPECT_FALSE(p.CurrentUser.empty());
  EXPECT_EQ(p.OwnerIds, (platform::Identity{me_, me_, {}}));

  const VornProcess& w = found[1];
  EXPECT_EQ(w.Pid, 12);
  EXPECT_EQ(w.VornHome, "C:\\vorn");
  EXPECT_EQ(w.JavaExec, "javaw.exe");
  // "." is what getJavaHome gives for a bare file name. This C:\vorn home does not exist here, so
  // the version and app count stay empty and zero.
  EXPECT_EQ(w.JavaHome, ".");
  EXPECT_EQ(w.VornVersion, "");
  EXPECT_EQ(w.AppsCount, 0);
  EXPECT_EQ(w.JavaVersion, "");

  EXPECT_EQ(found[2].Pid, 15);
  EXPECT_EQ(found[2].VornHome, "");
  EXPECT_EQ(found[2].CurrentUser, p.CurrentUser);
  EXPECT_EQ(found[3].JavaExec, "/usr/bin/java");
  EXPECT_EQ(found[3].JavaVersion, "");
}

// All three versions come from release files, so nothing runs, even for the runtime of account
// 65534. For the JDK 8 runtime, java sits under jre, but the release file read is the one beside
// tools.jar in the SDK home.
TEST_F(DetectTest, ReleaseFileGivesTheVersionWithoutRunningAnything) {
  std::string java17 = jdk("jdk17", "JAVA_VERSION=\"17.0.15\"\n");
  disk_.Write("jdk8/lib/tools.jar", "");
  disk_.Write("jdk8/release", "JAVA_VERSION=\"1.8.0_292\"\n");  // beside the jre folder
  disk_.Write("jdk8/jre/bin/java", "");
  testing::FakeRunner& runner = fakeRunner();
  proc_.AddProcess(10, "java -Dvorn.home=/v", java17, me_);
  proc_.AddProcess(11, "java -Dvorn.home=/v", (disk_.path() / "jdk8/jre/bin/java").string(), me_);
  proc_.AddProcess(12, "java -Dvorn.home=/v", java17, 65534);  // another account's
  auto found = DetectVornProcesses(env_.env);
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].JavaVersion, "17.0.15");
  EXPECT_EQ(found[1].JavaVersion, "1.8.0_292");
  EXPECT_EQ(found[2].JavaVersion, "17.0.15");
  EXPECT_TRUE(runner.calls().empty());
}

// Without a release file the version needs a run: as the runtime's owner when the tool is root,
// not at all when it cannot switch or when another account can change the program.
TEST_F(DetectTest, AnotherAccountsJavaRunsWithItsIdsOrNotAtAll) {
  std::string java = jdk("jdk17", "");
  testing::FakeRunner& runner = fakeRunner();
  runner.AnswerOk({java, "-version"}, "", "openjdk version \"17.0.15\"\n");
  // As root, the run switches to the owner's ids and uses the 1500 ms bound passed to detection.
  // Pid 10 is removed afterwards, so the unprivileged part sees only pid 11.
  if (testing::RunningAsRoot()) {
    proc_.AddProcess(10, "java -Dvorn.home=/v", java, 65534);
    auto found = DetectVornProcesses(env_.env, std::chrono::milliseconds(1500));
    ASSERT_EQ(runner.calls().size(), 1u);
    EXPECT_EQ(runner.options()[0].run_as, (platform::Identity{65534, 65534, {}}));
    EXPECT_EQ(runner.options()[0].timeout, std::chrono::milliseconds(1500));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].JavaVersion, "17.0.15");
    fs::remove_all(proc_.root().path() / "10");
  }
  // Root's runtime seen by a tool that is not root.
  proc_.AddProcess(11, "java -Dvorn.home=/v", java, 0);
  // The unprivileged child must be able to read both the fake /proc tree and the JDK folder.
  testing::OpenToAll(proc_.root().path());
  testing::OpenToAll(disk_.path());
  // A tool that is not root cannot switch to root's ids, so no run happens and the version stays
  // empty.
  EXPECT_TRUE(testing::RunUnprivileged([&] {
    size_t before = runner.calls().size();
    auto found = DetectVornProcesses(env_.env);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].JavaVersion, "");
    EXPECT_EQ(runner.calls().size(), before);
  }));
}

TEST_F(DetectTest, OurRuntimesJavaThatAnotherAccountCanChangeIsNotRun) {
  if (!testing::RunningAsRoot()) GTEST_SKIP() << "laying out another account's folder needs root";
  std::string java = jdk("jdk17", "");
  // Account 65534 now owns the bin folder and can replace the java file in it, so even the tool's
  // own runtime does not have that program run.
  ASSERT_EQ(::chown((disk_.path() / "jdk17/bin").c_str(), 65534, 65534), 0);
  testing::FakeRunner& runner = fakeRunner();
  runner.AnswerOk({java, "-version"}, "", "openjdk version \"17.0.15\"\n");
  proc_.AddProcess(10, "java -Dvorn.home=/v", java, me_);
  auto found = DetectVornProcesses(env_.env);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].JavaVersion, "");
  EXPECT_TRUE(runner.calls().empty());
}

// Answers "-version" runs with the name of the program's Java home as the version, holding each
// run until `together` runs are in flight (or a bound passes), and counts the most at once.
class GatheringRunner : public platform::CommandRunner {
 public:
  explicit GatheringRunner(size_t together) : together_(together) {}

  // Each call raises in_flight_, records the peak in most_ and wakes the waiters. It then waits
  // until the peak reaches together_ or 10 s pass. If detection ran the version probes one at a
  // time, each would sit out the full 10 s alone and most() would stay at 1.
  Result<platform::ProcessResult> Run(const std::vector<std::string>& argv,
                                      const platform::RunOptions&) override {
    std::unique_lock lock(mu_);
    most_ = std::max(most_, ++in_flight_);
    changed_.notify_all();
    changed_.wait_for(lock, std::chrono::seconds(10), [&] { return most_ >= together_; });
    --in_flight_;
    platform::ProcessResult r;
    r.exit_code = 0;
    // For argv[0] "/disk/17.0.3/bin/java", two parents up gives the folder named "17.0.3", which
    // becomes the version.
    r.err = "openjdk version \"" + fs::path(argv[0]).parent_path().parent_path().filename().string() + "\"\n";
    return r;
  }
  // Read under the lock, because runs finish on detection's threads.
  size_t most() {
    std::lock_guard lock(mu_);
    return most_;
  }

 private:
  const size_t together_;
  std::mutex mu_;
  std::condition_variable changed_;
  size_t in_flight_ = 0;
  size_t most_ = 0;
};

// Runtimes whose release files do not give the version: their runs go at once, as many as there
// are processors, and each version lands on its own runtime.
TEST_F(DetectTest, VersionRunsGoTogetherBoundedByTheProcessors) {
  const std::vector<std::string> versions = {"17.0.1", "17.0.2", "17.0.3", "17.0.4", "17.0.5"};
  auto processors = proc_.system().LogicalCores();
  ASSERT_TRUE(processors.ok());
  // With five runtimes and, for example, four cores, together is 4. A peak equal to it shows the
  // runs overlapped and never exceeded the processor count.
  size_t together = std::min(versions.size(), static_cast<size_t>(*processors));
  GatheringRunner runner(together);
  env_.env.runner = &runner;
  for (size_t i = 0; i < versions.size(); ++i)
    proc_.AddProcess(static_cast<int>(10 + i), "java -Dvorn.home=/v", jdk(versions[i], ""), me_);
  auto found = DetectVornProcesses(env_.env);
  EXPECT_EQ(runner.most(), together);
  ASSERT_EQ(found.size(), versions.size());
  // Each pid gets the version of its own JDK folder, so results are matched to runtimes and not to
  // the order in which runs finished.
  for (size_t i = 0; i < versions.size(); ++i) EXPECT_EQ(found[i].JavaVersion, versions[i]) << found[i].Pid;
}

TEST_F(DetectTest, KeepsTheArgumentVector) {
  (void)fakeRunner();  // no java to ask for its version
  const std::vector<std::string> args = {"java", "-Dvorn.home=/opt/vorn", "-Dapp.password=hunter two", "-jar",
                                         "boot.jar"};
  // Args keeps the exact argument vector, including a space inside one argument. Cmd is those
  // arguments joined with spaces.
  proc_.AddProcessArgs(10, args);
  auto found = DetectVornProcesses(env_.env);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].Args, args);
  EXPECT_EQ(found[0].Cmd, "java -Dvorn.home=/opt/vorn -Dapp.password=hunter two -jar boot.jar");
  for (const std::string& shown : {found[0].ToJSON(), found[0].DebugString()}) {
    // ToJSON and DebugString mask the whole password argument with eight asterisks, even the part
    // after its inner space, and keep the following arguments. So masking works per argument, not
    // up to the first space.
    EXPECT_TRUE(strings::Contains(shown, "-Dapp.password=******** -jar boot.jar")) << shown;
    EXPECT_FALSE(strings::Contains(shown, "two")) << shown;
  }
}

TEST_F(DetectTest, NoRuntimesAndNoProcessList) {
  proc_.AddProcess(20, "java -jar other.jar");
  EXPECT_TRUE(DetectVornProcesses(env_.env).empty());
  // A process root that does not exist gives an empty list, as does a tree with no runtimes,
  // rather than an error.
  auto missing = platform::NewLinuxSystem((proc_.root().path() / "missing").string());
  env_.env.system = missing.get();
  EXPECT_TRUE(DetectVornProcesses(env_.env).empty());
}

// A runtime is a process whose executable (or, without one, whose first argument) is a Java
// launcher: shells and launchers that start one are not, and neither is a Java launcher whose
// child is the runtime.
TEST_F(DetectTest, ShellsLaunchersAndWrappersAreNotRuntimes) {
  (void)fakeRunner();  // the release file gives the version: nothing runs
  const std::string java = jdk("jdk17", "JAVA_VERSION=\"17.0.15\"\n");
  struct Case {
    int pid;
    const char* cmd;
    std::string exe;  // the executable link; empty: none (it cannot be read)
    int parent;
    bool listed;
  };
  // The executable link decides when present, so a python program claiming to be java is dropped,
  // while a replaced JDK marked "(deleted)" still counts. With no link, the first argument
  // decides: sudo is dropped, and a java path or javaw.exe is kept. A Java process whose child is
  // a runtime, like pid 30, is not listed.
  const Case kCases[] = {
      {10, "bash -c tail -f x | java -Dvorn.home=/a -jar boot.jar", "/usr/bin/bash", 1, false},
      {11, "java -Dvorn.home=/a -jar boot.jar", java, 10, true},  // the shell's child
      {20, "runuser -u svc -- java -Dvorn.home=/b -jar boot.jar", "/usr/sbin/runuser", 1, false},
      {21, "java -Dvorn.home=/b -jar boot.jar", java, 20, true},
      {30, "java -Dvorn.home=/c -jar launcher.jar", java, 1, false},  // a Java launcher starting the runtime
      {31, "java -Dvorn.home=/c -jar boot.jar", java, 30, true},
      {40, "sudo -u svc java -Dvorn.home=/d", "", 1, false},  // no executable: the first argument decides
      {41, "/opt/jdk/bin/java -Dvorn.home=/d", "", 40, true},
      {50, "java -Dvorn.home=/e", "/usr/bin/python3", 1, false},                // a first argument that lies
      {60, "java -Dvorn.home=/f", "/opt/old-jdk/bin/java (deleted)", 1, true},  // a JDK replaced meanwhile
      {70, "/opt/jdk/bin/javaw.exe -Dvorn.home=/g", "", 1, true},
  };
  for (const Case& c : kCases) proc_.AddProcess(c.pid, c.cmd, c.exe, me_);
  for (const Case& c : kCases) proc_.SetParent(c.pid, c.parent);
  std::vector<int> listed;
  for (const VornProcess& p : DetectVornProcesses(env_.env)) listed.push_back(p.Pid);
  std::vector<int> want;
  for (const Case& c : kCases) {
    if (c.listed) want.push_back(c.pid);
  }
  // Accepted runtimes come back in pid order.
  EXPECT_EQ(listed, want);
}

// A home read for a runtime that is not running gives the same facts as detection reads.
TEST_F(DetectTest, HomeFactsAreTheSameRunningOrNot) {
  std::string home = (disk_.path() / "vorn").string();
  testing::BuildSampleHome(home);
  (void)fakeRunner();
  proc_.AddProcess(10, "java -Dvorn.home=" + home + " -jar boot.jar", jdk("jdk17", "JAVA_VERSION=\"17\"\n"),
                   me_);
  auto found = DetectVornProcesses(env_.env);
  ASSERT_EQ(found.size(), 1u);
  VornProcess stopped;
  stopped.VornHome = home;
  // FillHomeFacts reads the version and app count from the home alone. For a missing home it
  // resets earlier values to empty and zero instead of keeping them.
  FillHomeFacts(stopped);
  EXPECT_EQ(stopped.VornVersion, "4.4.0");
  EXPECT_EQ(stopped.AppsCount, 2);
  EXPECT_EQ(stopped.VornVersion, found[0].VornVersion);
  EXPECT_EQ(stopped.AppsCount, found[0].AppsCount);
  VornProcess nowhere;
  nowhere.VornHome = (disk_.path() / "missing").string();
  nowhere.VornVersion = "stale";
  nowhere.AppsCount = 9;
  FillHomeFacts(nowhere);
  EXPECT_EQ(nowhere.VornVersion, "");
  EXPECT_EQ(nowhere.AppsCount, 0);
}

TEST(DetectRealTest, FindsTheSampleRuntime) {
  testing::TempDir dir;
  testing::BuildSampleHome(dir.path() / "vorn");
  // A real runtime started from the sample home must appear among all the machine's processes,
  // with resolved paths and live resource figures.
  testing::SampleRuntime rt(dir.path() / "vorn");
  ASSERT_TRUE(rt.Start()) << rt.error();
  auto found = DetectVornProcesses(testing::RealParts());
  auto it = std::find_if(found.begin(), found.end(), [&](const VornProcess& p) { return p.Pid == rt.pid(); });
  ASSERT_NE(it, found.end());
  EXPECT_EQ(it->VornHome, (dir.path() / "vorn").string());
  EXPECT_EQ(it->VornVersion, "4.4.0");
  EXPECT_EQ(it->AppsCount, 2);
  EXPECT_EQ(it->JavaExec, fs::canonical(testing::SampleRuntime::JavaPath()).string());
  EXPECT_TRUE(fs::exists(fs::path(it->JavaSdkHome) / "bin/jcmd")) << it->JavaSdkHome;
  EXPECT_TRUE(it->JavaVersion.starts_with("17")) << it->JavaVersion;
  EXPECT_EQ(it->Owner, it->CurrentUser);
  EXPECT_GT(it->ThreadCount, 5);
  EXPECT_GT(it->MemoryReserved, 0u);
  EXPECT_GT(it->CPUsCount, 0);
  EXPECT_GT(it->TotalMem, 0u);
}

// A program of the account "nobody" that calls itself java, as seen by root: it never runs as
// root, and one that hangs on -version cannot hold detection beyond the bound.
TEST(DetectRealTest, AnotherAccountsProgramNeverRunsAsRoot) {
  if (!testing::RunningAsRoot()) GTEST_SKIP() << "starting another account's process needs root";
  struct Case {
    const char* name;
    std::function<void(testing::ForeignRuntime&)> arrange;
    const char* version;
    std::vector<std::string> ran_as;  // the uids of the -version runs
  } cases[] = {
      {"no release file", [](testing::ForeignRuntime&) {}, "99.0.payload", {"65534"}},
      {"release file",
       [](testing::ForeignRuntime& rt) { rt.WriteRelease("JAVA_VERSION=\"11.0.2\"\n"); },
       "11.0.2",
       {}},
      {"hangs on -version", [](testing::ForeignRuntime& rt) { rt.SleepOnVersion(); }, "", {"65534"}},
  };
  for (const auto& c : cases) {
    testing::ForeignRuntime rt("/their/vorn");
    c.arrange(rt);
    ASSERT_TRUE(rt.Start()) << rt.error();
    // Without a release file, the foreign program runs once as 65534 and its answer becomes the
    // version. With a release file, nothing runs. A program that hangs on -version is given up
    // after the 2 s bound and leaves the version empty.
    auto found = DetectVornProcesses(testing::RealParts(), std::chrono::seconds(2));
    auto it =
        std::find_if(found.begin(), found.end(), [&](const VornProcess& p) { return p.Pid == rt.pid(); });
    ASSERT_NE(it, found.end()) << c.name;
    EXPECT_EQ(it->Cmd, "java -Dvorn.home=/their/vorn") << c.name;
    EXPECT_EQ(it->JavaExec, rt.java().string()) << c.name;
    EXPECT_EQ(it->JavaVersion, c.version) << c.name;
    EXPECT_EQ(it->Owner, "nobody") << c.name;
    EXPECT_EQ(rt.RanAs(), c.ran_as) << c.name;
  }
}

}  // namespace
}  // namespace gleaner::discovery
