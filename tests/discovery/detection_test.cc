#include "discovery/detection.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "base/strings.h"
#include "platform/system.h"
#include "testing/fake_proc.h"
#include "testing/fake_runner.h"
#include "testing/sample_home.h"
#include "testing/sample_runtime.h"
#include "testing/temp_dir.h"

namespace gleaner::discovery {
namespace {
namespace fs = std::filesystem;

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
      EXPECT_EQ(got.status().message(), std::string("Error infering VORN_HOME from ") + c.cmd);
    } else {
      ASSERT_TRUE(got.ok()) << c.cmd;
      EXPECT_EQ(*got, c.want) << c.cmd;
    }
  }
}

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
  EXPECT_FALSE(getVornVersion("/nonexistent/vorn").ok());
}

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

TEST(InferenceTest, JavaVersionRunsTheFirstToken) {
  testing::ScopedFakeRunner runner;
  runner->AnswerOk({"/jdk8/bin/java", "-version"}, "ignored stdout 1.8.0_111",
                   "java version \"1.8.0_292\"\n");
  platform::ProcessResult failed;
  failed.exit_code = 1;
  failed.err = "openjdk version \"17.0.1\"";
  runner->Answer({"/broken/java"}, failed);

  EXPECT_EQ(getJavaVersion("/jdk8/bin/java -Dvorn.home=/v").value_or("?"), "1.8.0_292");
  ASSERT_EQ(runner->calls().size(), 1u);
  EXPECT_EQ(runner->calls()[0], (std::vector<std::string>{"/jdk8/bin/java", "-version"}));
  for (const char* cmd : {"/broken/java -Dvorn.home=/v", "/missing/java -x", ""}) {
    auto got = getJavaVersion(cmd);
    ASSERT_FALSE(got.ok()) << cmd;
    EXPECT_EQ(got.status().message(), std::string("Error infering JAVA_HOME from ") + cmd);
  }
}

// A fake /proc tree with runtimes and other processes.
class DetectTest : public ::testing::Test {
 protected:
  testing::FakeProc proc_;
  testing::TempDir disk_;
};

TEST_F(DetectTest, FindsRuntimesAndTheirFacts) {
  std::string home = (disk_.path() / "vorn").string();
  testing::BuildSampleHome(home);
  disk_.Write("jdk17/bin/jcmd", "");
  disk_.Write("jdk17/release", "");
  std::string java = (disk_.path() / "jdk17/bin/java").string();
  disk_.Write("jdk17/bin/java", "");
  testing::ScopedFakeRunner runner;
  runner->AnswerOk({java, "-version"}, "", "openjdk version \"17.0.15\" 2025-04-15\n");

  proc_.AddProcess(10, "java -Dvorn.home=" + home + " -Ddb.password=x -jar boot.jar", java);
  proc_.AddProcess(11, "/usr/bin/python3 -Dvorn.home=/not/here");
  proc_.AddProcess(12, "javaw.exe -Dvorn.home=C:\\vorn");  // no executable link: taken from the command line
  proc_.AddProcess(14, "java -jar other.jar", java);
  proc_.AddProcess(15, "java -Dvorn.home -jar x.jar");  // marker without a value
  fs::create_directories(proc_.root().path() / "13");   // vanished: no command line

  auto found = DetectVornProcesses();
  ASSERT_EQ(found.size(), 3u);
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
  EXPECT_EQ(p.MemoryReserved, 200u * static_cast<uint64_t>(sysconf(_SC_PAGESIZE)));
  EXPECT_EQ(p.MemoryVirtual, 1000u * static_cast<uint64_t>(sysconf(_SC_PAGESIZE)));
  EXPECT_EQ(p.CPUsCount, 2);
  EXPECT_EQ(p.TotalMem, 8192u);
  EXPECT_EQ(p.ThreadCount, 9);
  EXPECT_EQ(p.Owner, "root");
  EXPECT_FALSE(p.CurrentUser.empty());

  const VornProcess& w = found[1];
  EXPECT_EQ(w.Pid, 12);
  EXPECT_EQ(w.VornHome, "C:\\vorn");
  EXPECT_EQ(w.JavaExec, "javaw.exe");
  EXPECT_EQ(w.JavaHome, ".");
  EXPECT_EQ(w.VornVersion, "");
  EXPECT_EQ(w.AppsCount, 0);
  EXPECT_EQ(w.JavaVersion, "");  // the fake runner cannot start javaw.exe

  EXPECT_EQ(found[2].Pid, 15);
  EXPECT_EQ(found[2].VornHome, "");
  EXPECT_EQ(found[2].CurrentUser, p.CurrentUser);
}

TEST_F(DetectTest, KeepsTheArgumentVector) {
  testing::ScopedFakeRunner runner;  // no java to ask for its version
  const std::vector<std::string> args = {"java", "-Dvorn.home=/opt/vorn", "-Dapp.password=hunter two", "-jar",
                                         "boot.jar"};
  proc_.AddProcessArgs(10, args);
  auto found = DetectVornProcesses();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].Args, args);
  EXPECT_EQ(found[0].Cmd, "java -Dvorn.home=/opt/vorn -Dapp.password=hunter two -jar boot.jar");
  for (const std::string& shown : {found[0].ToJSON(), found[0].DebugString()}) {
    EXPECT_TRUE(strings::Contains(shown, "-Dapp.password=******** -jar boot.jar")) << shown;
    EXPECT_FALSE(strings::Contains(shown, "two")) << shown;
  }
}

TEST_F(DetectTest, NoRuntimesAndNoProcessList) {
  proc_.AddProcess(20, "java -jar other.jar");
  EXPECT_TRUE(DetectVornProcesses().empty());
  platform::SetDefaultSystem(platform::NewLinuxSystem((proc_.root().path() / "missing").string()));
  EXPECT_TRUE(DetectVornProcesses().empty());
}

TEST(DetectRealTest, FindsTheSampleRuntime) {
  testing::TempDir dir;
  testing::BuildSampleHome(dir.path() / "vorn");
  testing::SampleRuntime rt(dir.path() / "vorn");
  ASSERT_TRUE(rt.Start()) << rt.error();
  auto found = DetectVornProcesses();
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

}  // namespace
}  // namespace gleaner::discovery
