/*
 * Tests the host-information collectors against a fixture /proc tree built in a temporary folder.
 * Each collector writes a text file named after the runtime's pid into a work folder and returns
 * its path. The fixture builds the tree, points the environment's system and network at it, and
 * sets the pid to the fixture runtime's. Tests read the written file back, or delete fixture files
 * to reach the error and logging paths. Sar runs through a fake command runner instead of /proc,
 * and a last test runs several collectors against a live sample JVM and the real /proc.
 */
#include "collectors/host_info.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/strings.h"
#include "platform/network.h"
#include "platform/proc_files.h"
#include "platform/system.h"
#include "testing/fake_runner.h"
#include "testing/log_capture.h"
#include "testing/proc_fixture.h"
#include "testing/sample_home.h"
#include "testing/sample_runtime.h"
#include "testing/temp_dir.h"
#include "testing/test_env.h"

namespace gleaner::collectors {
namespace {

namespace fs = std::filesystem;

// The fixture /proc tree as the environment's system and network.
class HostInfoTest : public ::testing::Test {
 protected:
  // The proc tree has to exist before the system and network objects are made over its root. The
  // environment holds only raw pointers, so system_ and network_ must stay alive for the whole
  // test.
  void SetUp() override {
    testing::BuildProcFixture(proc_.path());
    useProcRoot(proc_.str());
    network_ = platform::NewLinuxNetwork(proc_.str());
    env_.env.network = network_.get();
    // Expected file names such as os_42.txt show that this pid is 42 in the fixture.
    vp_.Pid = testing::kFixtureRuntimePid;
    work_ = work_dir_.str();
  }
  // Swaps only the system for one over another root and repoints the environment at it. The
  // network stays on the fixture, so a test can make every system read fail on its own.
  void useProcRoot(const std::string& root) {
    system_ = platform::NewLinuxSystem(root);
    env_.env.system = system_.get();
  }
  // A fresh Context is built on each call, so it sees any change made to env_ since the last
  // collector ran.
  Context ctx() const { return Context(env_.env); }
  std::string read(const std::string& name) { return testing::ReadFile(work_ + "/" + name); }

  testing::TempDir proc_, work_dir_;
  testing::TestEnv env_;
  std::unique_ptr<platform::System> system_;
  std::unique_ptr<platform::Network> network_;
  std::string work_;
  // The runtime description given to every collector. SetUp sets only Pid, so each test fills in
  // the other fields it needs.
  discovery::VornProcess vp_;
};

// The file is written as key=value lines in a fixed order, and an unset version is written as an
// empty value. The command line, with its password argument, and fields such as ThreadCount do not
// appear in the output.
TEST_F(HostInfoTest, SaveVornProcessWritesKeyValueLines) {
  vp_.Cmd = "java -Dvorn.home=/opt/vorn -Ddb.password=secret";
  vp_.VornHome = "/opt/vorn";
  vp_.JavaExec = "/usr/lib/jvm/java-17/bin/java";
  vp_.JavaHome = "/usr/lib/jvm/java-17";
  vp_.JavaSdkHome = "/usr/lib/jvm/java-17";
  vp_.JavaVersion = "17.0.9";
  vp_.AppsCount = 2;
  vp_.Owner = "vorn";
  vp_.CurrentUser = "root";
  vp_.TotalMem = 8192;
  vp_.CPUsCount = 4;
  vp_.MemoryReserved = 123456;
  vp_.MemoryVirtual = 654321;
  vp_.ThreadCount = 31;
  auto got = SaveVornProcess(ctx(), vp_, work_);
  ASSERT_TRUE(got.ok());
  // The returned path is the work folder plus vorn_process_<pid>.txt.
  EXPECT_EQ(*got, work_ + "/vorn_process_42.txt");
  EXPECT_EQ(
      read("vorn_process_42.txt"),
      "process_id=42\nvorn_home=/opt/vorn\nvorn_version=\njava_exec=/usr/lib/jvm/java-17/bin/java\n"
      "java_home=/usr/lib/jvm/java-17\njava_sdkhome=/usr/lib/jvm/java-17\njava_version=17.0.9\nnum_apps=2\n"
      "user_owner=vorn\ncurrent_user=root\ntotal_mem=8192\ntotal_cpu=4\nmem_reserved=123456\n"
      "mem_virtual=654321\n");
}

// The fixture meminfo reports 8192 Mb total and 2048 Mb available, so used is 8192 - 2048 = 6144
// and the percentage is 6144 / 8192 = 75.000000. With meminfo gone, the memory lines are dropped
// but the collector still succeeds.
TEST_F(HostInfoTest, OSInfoWithAndWithoutMemoryFigures) {
  auto got = OSInfo(ctx(), vp_, work_);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, work_ + "/os_42.txt");
  // The CPU count comes from the test process's usable processors, not from the fixture, so it is
  // computed when the test runs.
  std::string cpus = std::to_string(platform::UsableProcessors());
  auto host = system_->HostName();
  ASSERT_TRUE(host.ok());
  EXPECT_EQ(read("os_42.txt"), "hostname=" + *host + "\nos=linux\narch=amd64\nnum_CPUs=" + cpus +
                                   "\ntotal_mem=8192 Mb\ntotal_mem_used=6144 Mb\ntotal_mem_avail=2048 Mb\n"
                                   "total_mem_perc=75.000000 %\n");
  fs::remove(proc_.path() / "meminfo");
  testing::LogCapture logs;
  ASSERT_TRUE(OSInfo(ctx(), vp_, work_).ok());
  EXPECT_EQ(read("os_42.txt"), "hostname=" + *host + "\nos=linux\narch=amd64\nnum_CPUs=" + cpus + "\n");
  // The failure to open meminfo is only logged, with the fixture's full path.
  EXPECT_TRUE(logs.Contains("open " + proc_.str() + "/meminfo: No such file or directory"));
}

// The per-process list holds only sockets that pid 42's fd entries point at (fds 3 and 7). The
// host-wide list adds pid and uids to each line and also shows another process's socket and a
// datagram socket with no owner, written as fd=0 pid=0.
TEST_F(HostInfoTest, NetworkConnectionsOfTheProcessAndTheHost) {
  ASSERT_TRUE(NetworkConnections(ctx(), vp_, work_).ok());
  EXPECT_EQ(
      read("network_42_connections.txt"),
      "Total connections related to pid 42: 2\n\n"
      "fd=3 family=2 type=1 status=LISTEN localIP=0.0.0.0 localPort=8081 remoteIP=0.0.0.0 remotePort=0\n"
      "fd=7 family=10 type=1 status=LISTEN localIP=::1 localPort=9090 remoteIP=:: remotePort=0\n");
  auto all = NetworkAllConnections(ctx(), vp_, work_);
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(*all, work_ + "/network_42_all_connections.txt");
  EXPECT_EQ(
      read("network_42_all_connections.txt"),
      "Total connections 4\n\n"
      "fd=3 family=2 type=1 status=LISTEN localIP=0.0.0.0 localPort=8081 remoteIP=0.0.0.0 remotePort=0 "
      "pid=42 "
      "uids=[1000 1000 1000 1000]\n"
      "fd=4 family=2 type=1 status=ESTABLISHED localIP=127.0.0.1 localPort=40000 remoteIP=127.0.0.1 "
      "remotePort=8081 pid=43 uids=[0 0 0 0]\n"
      "fd=7 family=10 type=1 status=LISTEN localIP=::1 localPort=9090 remoteIP=:: remotePort=0 pid=42 "
      "uids=[1000 1000 1000 1000]\n"
      "fd=0 family=2 type=2 status=NONE localIP=0.0.0.0 localPort=68 remoteIP=0.0.0.0 remotePort=0 pid=0 "
      "uids=[101]\n");

  // A runtime that is not running, and a process without sockets.
  vp_.Pid = 0;
  // Pid 0 stands for a runtime that is not running; it gives an empty list, not an error.
  ASSERT_TRUE(NetworkConnections(ctx(), vp_, work_).ok());
  EXPECT_EQ(read("network_0_connections.txt"), "Total connections related to pid 0: 0\n\n");
  // Deleting the process's socket fds leaves the process readable but with zero connections.
  fs::remove(proc_.path() / "42/fd/3");
  fs::remove(proc_.path() / "42/fd/7");
  vp_.Pid = 42;
  ASSERT_TRUE(NetworkConnections(ctx(), vp_, work_).ok());
  EXPECT_EQ(read("network_42_connections.txt"), "Total connections related to pid 42: 0\n\n");

  // A pid with no /proc entry fails, and the message wraps the open error of its fd folder.
  vp_.Pid = 44;
  EXPECT_EQ(NetworkConnections(ctx(), vp_, work_).status().message(),
            "can't get connection for PID 44: open " + proc_.str() + "/44/fd: No such file or directory");
  // The host-wide list depends on net/tcp, so without that file the whole collector fails.
  fs::remove(proc_.path() / "net/tcp");
  EXPECT_EQ(NetworkAllConnections(ctx(), vp_, work_).status().message(),
            "can't get connections: open " + proc_.str() + "/net/tcp: No such file or directory");
}

// Only interfaces that exist on the host and also have counters in the fixture's net/dev are
// written. That leaves lo as the one line, and ghost0 is dropped.
TEST_F(HostInfoTest, NetworkInterfacesNeedCounters) {
  // The fixture has counters for "lo" (which every host has) and "ghost0" (which none has);
  // the host's other interfaces have no counters there.
  auto got = NetworkInterfaces(ctx(), vp_, work_);
  ASSERT_TRUE(got.ok()) << got.status().message();
  EXPECT_EQ(*got, work_ + "/network_42_interfaces.txt");
  auto text = read("network_42_interfaces.txt");
  auto lines = strings::Lines(text);
  // Exactly one line proves that host interfaces without fixture counters are left out, not
  // written with zeros.
  ASSERT_EQ(lines.size(), 1u) << text;
  EXPECT_TRUE(strings::StartsWith(lines[0], "name=lo MUT=")) << text;
  EXPECT_TRUE(strings::Contains(lines[0], " HardwareAddr= flags=up|loopback|running Addr=127.0.0.1/8"))
      << text;
  EXPECT_TRUE(strings::EndsWith(lines[0],
                                " bytesSent=2000 bytesRecv=1000 packetsSent=20 packetsRecv=10 errin=1 "
                                "errout=4 dropin=2 dropout=5 fifoin=3 fifoout=6"))
      << text;

  // Without net/dev the collector fails instead of writing a file with no counters.
  fs::remove(proc_.path() / "net/dev");
  EXPECT_EQ(NetworkInterfaces(ctx(), vp_, work_).status().message(),
            "can't get IO devices: open " + proc_.str() + "/net/dev: No such file or directory");
}

// The per-process listing shows pid 42's four fds with their link targets. The host-wide listing
// counts 5 files over the 2 readable processes, and its header reports 1 process it could not
// read.
TEST_F(HostInfoTest, OpenFilesAndLimits) {
  auto got = LSOFListing(ctx(), vp_, work_);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, work_ + "/lsof_42.txt");
  EXPECT_EQ(read("lsof_42.txt"),
            "Total open files of pid 42: 4\n\nfd=0 target=/dev/null\nfd=3 target=socket:[1001]\n"
            "fd=7 target=socket:[1003]\nfd=12 target=/opt/vorn/logs/vorn.log\n");

  got = LSOFAllListing(ctx(), vp_, work_);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, work_ + "/lsof_all_42.txt");
  EXPECT_EQ(read("lsof_all_42.txt"),
            "Total open files 5 in 2 processes, 1 processes not readable\n\n"
            "pid=42 command=java fd=0 target=/dev/null\npid=42 command=java fd=3 target=socket:[1001]\n"
            "pid=42 command=java fd=7 target=socket:[1003]\npid=42 command=java fd=12 "
            "target=/opt/vorn/logs/vorn.log\n"
            "pid=43 command=sshd fd=4 target=socket:[2002]\n");

  got = ULimitListing(ctx(), vp_, work_);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, work_ + "/ulimit_42.txt");
  // The ulimit file is an exact copy of the process's limits file.
  EXPECT_EQ(read("ulimit_42.txt"), testing::ReadFile(proc_.path() / "42/limits"));

  // For a pid that does not exist, each listing fails with its own prefix in front of the open
  // error.
  vp_.Pid = 44;
  EXPECT_EQ(LSOFListing(ctx(), vp_, work_).status().message(),
            "can't list open files of pid 44: open " + proc_.str() + "/44/fd: No such file or directory");
  EXPECT_EQ(ULimitListing(ctx(), vp_, work_).status().message(),
            "can't read limits of pid 44: open " + proc_.str() + "/44/limits: No such file or directory");
}

// Per-process files are copied with the pid in their names and host files without it. A file the
// fixture lacks, such as 42/io, is logged and skipped rather than failing the collector.
TEST_F(HostInfoTest, SlashProcInfoCopiesProcessAndHostFiles) {
  testing::LogCapture logs;
  auto got = SlashProcInfo(ctx(), vp_, work_);
  ASSERT_TRUE(got.ok()) << got.status().message();
  EXPECT_EQ(*got, work_ + "/proc_42");
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(*got)) names.insert(e.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"status_42.txt", "stat_42.txt", "statm_42.txt", "limits_42.txt",
                                          "sched_42.txt", "cgroup_42.txt", "meminfo.txt", "cpuinfo.txt",
                                          "loadavg.txt", "vmstat.txt"}));
  EXPECT_EQ(testing::ReadFile(*got + "/status_42.txt"), testing::ReadFile(proc_.path() / "42/status"));
  // The missing io file shows up only in the log, with both the path and the open error.
  EXPECT_TRUE(logs.Contains("can't read " + proc_.str() + "/42/io, open " + proc_.str() +
                            "/42/io: No such file or directory"));

  // Without a running runtime only the host's files are copied.
  vp_.Pid = 0;
  // With pid 0 only the four host files are copied.
  got = SlashProcInfo(ctx(), vp_, work_);
  ASSERT_TRUE(got.ok());
  names.clear();
  for (const auto& e : fs::directory_iterator(*got)) names.insert(e.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"meminfo.txt", "cpuinfo.txt", "loadavg.txt", "vmstat.txt"}));

  // Under a root that does not exist no file can be read, and only then does the collector fail.
  useProcRoot(proc_.str() + "/missing");
  EXPECT_EQ(SlashProcInfo(ctx(), vp_, work_).status().message(),
            "can't read any file of " + proc_.str() + "/missing");
}

// `sar -A` is tried first for recorded history. A nonzero exit is logged and followed by a
// one-second sample, `sar -A 1 1`. With no answers registered, the fake runner's failure after one
// call is reported as sar not installed, of kind kNotSupported.
TEST_F(HostInfoTest, SarOutputOrASample) {
  platform::ProcessResult no_history;
  no_history.exit_code = 2;
  no_history.err =
      "Cannot open /var/log/sysstat/sa14: No such file or directory\nPlease check if data collecting is "
      "enabled\n";
  // calls is the number of commands the runner should have been asked to start: 1 when history
  // works or sar is missing, 2 when the sample is tried.
  struct Case {
    const char* name;
    bool history, sample_works, installed;
    std::string want_file, want_error;
    size_t calls;
  } cases[] = {
      {"history", true, true, true, "history report", "", 1},
      {"a live sample without history", false, true, true, "live sample", "", 2},
      {"sar fails", false, false, true, "", "Error on sar [sar -A 1 1]\nbroken: exit status 1", 2},
      {"not installed", false, false, false, "",
       "collector Sar not supported in linux, sar is not installed (it comes with the sysstat package)", 1},
  };
  for (const auto& c : cases) {
    testing::FakeRunner runner;
    env_.env.runner = &runner;
    // The not-installed case registers no answer at all, so the first sar call fails.
    if (c.installed) {
      if (c.history) {
        runner.AnswerOk({"sar", "-A"}, "history report");
      } else {
        runner.Answer({"sar", "-A"}, no_history);
      }
      platform::ProcessResult broken;
      broken.exit_code = 1;
      broken.err = "broken\n";
      if (c.sample_works) {
        runner.AnswerOk({"sar", "-A", "1", "1"}, "live sample");
      } else {
        runner.Answer({"sar", "-A", "1", "1"}, broken);
      }
    }
    testing::TempDir work;
    testing::LogCapture logs;
    auto got = Sar(ctx(), vp_, work.str());
    // The fallback is logged, with the first line of sar's error, only when sar is installed but
    // has no history.
    EXPECT_EQ(logs.Contains(
                  "sar -A found no history (Cannot open /var/log/sysstat/sa14: No such file or directory), "
                  "taking a one-second sample"),
              c.installed && !c.history)
        << c.name;
    EXPECT_EQ(runner.calls().size(), c.calls) << c.name;
    // Every error case must leave no sar file in the work folder.
    if (!c.want_error.empty()) {
      EXPECT_EQ(got.status().message(), c.want_error) << c.name;
      EXPECT_EQ(got.status().Is(Status::Kind::kNotSupported), !c.installed) << c.name;
      EXPECT_FALSE(fs::exists(work.path() / "sar_42.txt")) << c.name;
      continue;
    }
    ASSERT_TRUE(got.ok()) << c.name;
    EXPECT_EQ(*got, work.str() + "/sar_42.txt");
    EXPECT_EQ(testing::ReadFile(*got), c.want_file) << c.name;
  }

  // A sar that may not run (the runner found it where another account can change it) is reported
  // as such, not as missing.
  {
    testing::FakeRunner runner;
    env_.env.runner = &runner;
    // A refusal from the runner itself keeps its own message and is not turned into kNotSupported,
    // so it is not reported as a missing sar.
    runner.Fail({"sar"}, Status::Error("not running sar: /opt/tools/sar can be changed by uid 1000"));
    testing::TempDir work;
    auto got = Sar(ctx(), vp_, work.str());
    EXPECT_EQ(got.status().message(), "not running sar: /opt/tools/sar can be changed by uid 1000");
    EXPECT_FALSE(got.status().Is(Status::Kind::kNotSupported));
  }

  // sar that does not end within its bound is killed, and no sample is tried after it.
  testing::FakeRunner runner;
  env_.env.runner = &runner;
  // A result that was killed by signal 9 with timed_out set is what the runner reports when its
  // bound ran out.
  platform::ProcessResult hung;
  hung.signal = 9;
  hung.timed_out = true;
  runner.Answer({"sar", "-A"}, hung);
  testing::TempDir work;
  auto got = Sar(ctx(), vp_, work.str());
  // The timeout keeps kind kTimeout, and the message names the 300 s bound and the variable that
  // sets it.
  EXPECT_TRUE(got.status().Is(Status::Kind::kTimeout)) << got.status().message();
  EXPECT_EQ(
      got.status().message(),
      "Error on sar [sar -A]\n: sar did not end within 300 s and was killed (GLEANER_COMMAND_TIMEOUT sets "
      "this bound in seconds, 0 for none)");
  // A single options entry shows that no sample was tried after the kill; its timeout is 300 s =
  // 300000 ms.
  ASSERT_EQ(runner.options().size(), 1u);
  EXPECT_EQ(runner.options()[0].timeout, std::chrono::milliseconds(300000));
}

// The process collectors against a real JVM and the real /proc.
TEST(HostInfoRuntimeTest, CollectorsOnTheSampleRuntime) {
  // The checks here use prefixes and substrings, because the pid, fds and connections of a real
  // JVM differ from run to run.
  testing::TempDir dir;
  testing::BuildSampleHome(dir.path() / "home");
  testing::SampleRuntime rt(dir.path() / "home");
  ASSERT_TRUE(rt.Start()) << rt.error();
  discovery::VornProcess vp;
  vp.Pid = rt.pid();
  vp.VornHome = (dir.path() / "home").string();
  std::string work = dir.str();
  std::string pid = std::to_string(rt.pid());

  auto lsof = LSOFListing(Context(testing::RealParts()), vp, work);
  ASSERT_TRUE(lsof.ok()) << lsof.status().message();
  EXPECT_TRUE(strings::Contains(testing::ReadFile(*lsof), "sample_runtime.jar\n"));
  auto limits = ULimitListing(Context(testing::RealParts()), vp, work);
  ASSERT_TRUE(limits.ok());
  EXPECT_TRUE(strings::Contains(testing::ReadFile(*limits), "Max open files"));
  auto proc = SlashProcInfo(Context(testing::RealParts()), vp, work);
  ASSERT_TRUE(proc.ok());
  EXPECT_TRUE(strings::StartsWith(testing::ReadFile(*proc + "/status_" + pid + ".txt"), "Name:\tjava"));
  // The real /proc has an io file for the process, which the fixture lacks, so here it is copied.
  EXPECT_TRUE(fs::exists(*proc + "/io_" + pid + ".txt"));
  auto conns = NetworkConnections(Context(testing::RealParts()), vp, work);
  ASSERT_TRUE(conns.ok()) << conns.status().message();
  EXPECT_TRUE(
      strings::StartsWith(testing::ReadFile(*conns), "Total connections related to pid " + pid + ": "));
  auto all = LSOFAllListing(Context(testing::RealParts()), vp, work);
  ASSERT_TRUE(all.ok());
  EXPECT_TRUE(strings::Contains(testing::ReadFile(*all), "pid=" + pid + " command=java fd="));
  ASSERT_TRUE(OSInfo(Context(testing::RealParts()), vp, work).ok());
  // OSInfo returns a status only, so its file is found by its name, os_<pid>.txt.
  EXPECT_TRUE(strings::Contains(testing::ReadFile(work + "/os_" + pid + ".txt"), "total_mem_perc="));
}

}  // namespace
}  // namespace gleaner::collectors
