#include "collectors/cpu_sampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <mutex>
#include <numeric>
#include <string>
#include <vector>

#include "base/strings.h"
#include "collectors/cpu_info.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"
#include "threaddump/cpu_snapshot.h"

namespace gleaner::collectors {
namespace {

using threaddump::ReadCPUSnapshotText;

// A clock that advances only when slept on, and remembers the sleeps.
class FakeClock : public platform::Clock {
 public:
  std::chrono::system_clock::time_point Now() override { return std::chrono::system_clock::time_point(now_); }
  std::chrono::steady_clock::time_point Monotonic() override {
    return std::chrono::steady_clock::time_point(now_);
  }
  bool SleepFor(std::chrono::nanoseconds d, std::stop_token) override {
    sleeps.push_back(d);
    now_ += d;
    return true;
  }
  std::vector<std::chrono::nanoseconds> sleeps;

 private:
  std::chrono::nanoseconds now_{1'000'000'000};
};

// In a list of FakeCPUTimes: this query fails, as for a process or thread that cannot be read.
constexpr uint64_t kUnreadable = UINT64_MAX;

// Answers run times from tables: each query of a thread (or of the process) takes the next
// value of its list; a missing entry, kUnreadable, or a list used up, is an error.
class FakeCPUTimes : public platform::CPUTimes {
 public:
  Result<uint64_t> ProcessTime(int pid) override { return next(process_, pid, "process"); }
  Result<uint64_t> ThreadTime(int, int64_t tid) override { return next(threads_, tid, "thread"); }

  std::map<int64_t, std::vector<uint64_t>> threads_;
  std::map<int64_t, std::vector<uint64_t>> process_;

 private:
  Result<uint64_t> next(std::map<int64_t, std::vector<uint64_t>>& table, int64_t id, const char* what) {
    std::lock_guard<std::mutex> lock(mu_);
    auto& calls = calls_[std::string(what) + std::to_string(id)];
    auto it = table.find(id);
    if (it == table.end() || calls >= it->second.size() || it->second[calls] == kUnreadable) {
      if (it != table.end() && calls < it->second.size()) ++calls;
      return Status::Errorf("open /proc/{}/stat: No such file or directory", id);
    }
    return it->second[calls++];
  }
  std::mutex mu_;
  std::map<std::string, size_t> calls_;
};

constexpr int kPid = 4711;

// A JDK 17 dump of three Java threads (nids 0x10, 0x11, 0x12) and one VM-internal thread.
constexpr const char* kDump =
    "2024-03-01 10:00:00\n"
    "Full thread dump OpenJDK 64-Bit Server VM (17.0.15+6 mixed mode, sharing):\n"
    "\n"
    "\"busy worker\" #12 daemon prio=5 os_prio=0 cpu=1.00ms elapsed=1.00s tid=0x1 nid=0x10 runnable  [0x1]\n"
    "   java.lang.Thread.State: RUNNABLE\n"
    "\tat a.B.c(B.java:1)\n"
    "\n"
    "\"light - worker\" #13 daemon prio=5 os_prio=0 cpu=1.00ms elapsed=1.00s tid=0x2 nid=0x11 runnable  "
    "[0x2]\n"
    "   java.lang.Thread.State: RUNNABLE\n"
    "\tat a.B.d(B.java:2)\n"
    "\n"
    "\"sleeper\" #14 prio=5 os_prio=0 cpu=1.00ms elapsed=1.00s tid=0x3 nid=0x12 waiting on condition  [0x3]\n"
    "   java.lang.Thread.State: TIMED_WAITING (sleeping)\n"
    "\tat java.lang.Thread.sleep(Native Method)\n"
    "\n"
    "\"VM Thread\" os_prio=0 cpu=4.19ms elapsed=9.90s tid=0x9 nid=0x13 runnable  \n"
    "\n"
    "JNI global refs: 7, weak refs: 0\n";

constexpr const char* kOnlyVMThreads =
    "2024-03-01 10:00:00\n"
    "Full thread dump OpenJDK 64-Bit Server VM (17.0.15+6 mixed mode, sharing):\n"
    "\n"
    "\"VM Thread\" os_prio=0 cpu=4.19ms elapsed=9.90s tid=0x9 nid=0x13 runnable  \n";

struct Harness {
  FakeClock clock;
  FakeCPUTimes cpu;
  platform::Env os{nullptr, nullptr, nullptr, &cpu, &clock, nullptr};
  JavaRunOutput jstack;
  std::vector<std::vector<std::string>> calls;
  discovery::VornProcess vp;

  Harness() {
    vp.Pid = kPid;
    vp.JavaSdkHome = "/opt/jdk";
    jstack.out = kDump;
    cpu.process_[kPid] = {5'000'000'000, 6'000'000'000, 7'000'000'000};
  }
  SamplerEnv env() {
    SamplerEnv e{os};
    e.run_java = [this](const std::string& jdk, const std::string& tool,
                        const std::vector<std::string>& args) {
      std::vector<std::string> call = {jdk, tool};
      call.insert(call.end(), args.begin(), args.end());
      calls.push_back(call);
      return jstack;
    };
    return e;
  }
};

std::vector<std::string_view> lines(const std::string& text) { return strings::Lines(text); }

// The shares are the threads' parts of the time all threads ran; the total is the process's own
// CPU time over the same three seconds, in percent of one core: 6 s in 3 s is two busy cores.
TEST(CPUSamplerTest, SharesOfEveryBusyThread) {
  Harness h;
  h.cpu.threads_[0x10] = {1'000'000'000, 3'400'000'000};  // 2.4 s
  h.cpu.threads_[0x11] = {500'000'000, 1'100'000'000};    // 0.6 s
  h.cpu.threads_[0x12] = {10'000'000, 10'000'000};        // idle
  // Opened, then read before the first and after the second thread reading.
  h.cpu.process_[kPid] = {1'000'000'000, 5'000'000'000, 11'000'000'000};
  auto snap = ComposeCPUSnapshot(h.vp, h.env());
  ASSERT_TRUE(snap.ok()) << snap.status().message();
  EXPECT_TRUE(snap->error.ok());
  EXPECT_EQ(h.calls, (std::vector<std::vector<std::string>>{{"/opt/jdk", "jstack", "-l", "4711"}}));
  EXPECT_EQ(h.clock.sleeps, std::vector<std::chrono::nanoseconds>{std::chrono::seconds(3)});

  auto l = lines(snap->text);
  ASSERT_GE(l.size(), 6u);
  EXPECT_EQ(l[0], "");
  EXPECT_EQ(l[1], "PID 4711 TOTAL CPU 200.0 %");
  EXPECT_EQ(l[2], "Thread ID 16 0x10 CPU 80.0 % - RUNNABLE - busy worker");
  EXPECT_EQ(l[3], "Thread ID 17 0x11 CPU 20.0 % - RUNNABLE - light - worker");
  EXPECT_EQ(l[4], "Thread ID 18 0x12 CPU 0.0 % - TIMED_WAITING - sleeper");
  EXPECT_EQ(l[5], "");
  EXPECT_EQ(l[6], "Thread Dump:");
  EXPECT_TRUE(strings::Contains(snap->text, std::string("Thread Dump:\n") + kDump + "\n"));
  EXPECT_TRUE(strings::EndsWith(snap->text,
                                "\nprocess output:\n"
                                "Interval Time=3s\n"
                                "16 1000000000.0 3400000000.0 CPU 80.000000\n"
                                "17 500000000.0 1100000000.0 CPU 20.000000\n"
                                "18 10000000.0 10000000.0 CPU 0.000000\n"
                                "\n"));

  auto r = ReadCPUSnapshotText(snap->text);
  EXPECT_DOUBLE_EQ(r.TotalCPU, 200.0);
  EXPECT_EQ(r.CPUPerThread, (std::map<int64_t, double>{{16, 80.0}, {17, 20.0}, {18, 0.0}}));
}

// The total follows the process, whatever the shares add up to: an idle runtime reads a few
// percent, one that keeps more cores busy reads above 100, all from the one measuring window of the
// thread readings. When the process's time cannot be read in that window (it ended, or /proc
// refused), the total is a process-wide measurement of its own, or the error form when that fails
// too.
TEST(CPUSamplerTest, TotalIsTheProcessesCPUOfOneCore) {
  struct Case {
    const char* what;
    std::vector<uint64_t> process;  // opened, before, after (ns), then a measurement of its own
    const char* total_line;
    size_t sleeps;  // 1: the window alone
  } cases[] = {
      {"idle", {0, 2'000'000'000, 2'060'000'000}, "PID 4711 TOTAL CPU 2.0 %", 1},
      {"one core", {0, 2'000'000'000, 5'000'000'000}, "PID 4711 TOTAL CPU 100.0 %", 1},
      {"four cores", {0, 2'000'000'000, 14'000'000'000}, "PID 4711 TOTAL CPU 400.0 %", 1},
      {"counter went back", {0, 2'000'000'000, 1'000'000'000}, "PID 4711 TOTAL CPU 0.0 %", 1},
      {"lost before",
       {0, kUnreadable, 1'000'000'000, 2'000'000'000, 2'500'000'000},
       "PID 4711 TOTAL CPU 50.0 %",
       2},
      {"lost after",
       {0, 1'000'000'000, kUnreadable, 2'000'000'000, 3'000'000'000},
       "PID 4711 TOTAL CPU 100.0 %",
       2},
      {"lost for good",
       {0, 1'000'000'000, kUnreadable},
       "PID 4711 TOTAL CPU 0.0 % | ERROR RETRIEVING CPU USAGE open /proc/4711/stat: No such file or "
       "directory",
       1},
  };
  for (const Case& c : cases) {
    Harness h;
    h.cpu.threads_[0x10] = {0, 30'000'000};
    h.cpu.process_[kPid] = c.process;
    auto snap = ComposeCPUSnapshot(h.vp, h.env());
    ASSERT_TRUE(snap.ok()) << c.what;
    EXPECT_EQ(lines(snap->text)[1], c.total_line) << c.what;
    EXPECT_EQ(lines(snap->text)[2], "Thread ID 16 0x10 CPU 100.0 % - RUNNABLE - busy worker") << c.what;
    EXPECT_EQ(h.clock.sleeps.size(), c.sleeps) << c.what;
    EXPECT_EQ(h.clock.sleeps.front(), std::chrono::seconds(3)) << c.what;
  }
}

// No dumped thread ran between the readings: every share is 0.0 (never a not-a-number), and so is
// the total; the file stays readable.
TEST(CPUSamplerTest, NoThreadRanGivesZeroShares) {
  Harness h;
  h.cpu.process_[kPid] = {5'000'000'000, 5'000'000'000, 5'000'000'000};
  h.cpu.threads_[0x10] = {7, 7};
  h.cpu.threads_[0x11] = {0, 0};
  // 0x12 cannot be read at all: 0 both times.
  auto snap = ComposeCPUSnapshot(h.vp, h.env());
  ASSERT_TRUE(snap.ok());
  EXPECT_FALSE(strings::ContainsFold(snap->text, "nan"));
  EXPECT_FALSE(strings::ContainsFold(snap->text, "inf"));
  auto l = lines(snap->text);
  EXPECT_EQ(l[1], "PID 4711 TOTAL CPU 0.0 %");
  for (size_t i = 2; i <= 4; ++i) EXPECT_TRUE(strings::Contains(l[i], " CPU 0.0 % - ")) << l[i];
  auto r = ReadCPUSnapshotText(snap->text);
  EXPECT_EQ(r.CPUPerThread, (std::map<int64_t, double>{{16, 0.0}, {17, 0.0}, {18, 0.0}}));
}

TEST(CPUSamplerTest, ThreadsThatEndedOrCannotBeRead) {
  Harness h;
  h.cpu.threads_[0x10] = {1000, 4000};  // ran 3000
  h.cpu.threads_[0x11] = {9000};        // ended after the first reading: 0 the second time
  // 0x12 cannot be opened: 0 and 0.
  testing::LogCapture logs;
  ByThreadCPU sample;
  ASSERT_TRUE(byThreadCPUUsage(h.vp, sample, h.env()).ok());
  std::map<std::string, std::optional<double>> shares;
  for (const auto& t : sample.threads) shares[t.name] = t.cpuusage;
  // The sum fell by 6000 (9000 + 1000 -> 4000): nothing is shared out and no share is negative.
  EXPECT_EQ(shares["busy worker"], 0.0);
  EXPECT_EQ(shares["light - worker"], 0.0);
  EXPECT_EQ(shares["sleeper"], 0.0);
  EXPECT_TRUE(logs.Contains("Error opening thread, "));
}

TEST(CPUSamplerTest, ThreadThatEndedWhileOthersRan) {
  Harness h;
  h.cpu.threads_[0x10] = {1000, 9000};  // ran 8000
  h.cpu.threads_[0x11] = {2000};        // ended: second reading 0, share 0
  h.cpu.threads_[0x12] = {0, 0};
  ByThreadCPU sample;
  ASSERT_TRUE(byThreadCPUUsage(h.vp, sample, h.env()).ok());
  ASSERT_EQ(sample.threads.size(), 3u);
  // 8000 / (9000 - 3000) * 100: more than 100 when a thread's reading fell to 0.
  EXPECT_EQ(sample.threads[0].name, "busy worker");
  EXPECT_NEAR(*sample.threads[0].cpuusage, 133.333333, 1e-5);
  EXPECT_EQ(*sample.threads[1].cpuusage, 0.0);
}

TEST(CPUSamplerTest, OnlyVMThreadsGivesTheIndirectMeasure) {
  Harness h;
  h.jstack.out = kOnlyVMThreads;
  auto snap = ComposeCPUSnapshot(h.vp, h.env());
  ASSERT_TRUE(snap.ok());
  EXPECT_TRUE(snap->error.ok());
  auto l = lines(snap->text);
  EXPECT_EQ(l[0], "");
  // The process's 1 s of CPU time over the three seconds of the (empty) thread readings.
  EXPECT_EQ(l[1], "PID 4711 TOTAL CPU 33.3 % | (indirect measure)");
  EXPECT_EQ(l[2], "");
  EXPECT_EQ(l[3], "Thread Dump:");
  EXPECT_EQ(h.clock.sleeps, (std::vector<std::chrono::nanoseconds>{std::chrono::seconds(3)}));
  EXPECT_NEAR(ReadCPUSnapshotText(snap->text).TotalCPU, 33.3, 1e-9);
}

TEST(CPUSamplerTest, ProcessWideMeasureFailsGivesTheErrorForm) {
  Harness h;
  h.jstack.out = kOnlyVMThreads;
  h.cpu.process_[kPid] = {5'000'000'000};  // opens, then is gone
  auto snap = ComposeCPUSnapshot(h.vp, h.env());
  ASSERT_TRUE(snap.ok());
  EXPECT_EQ(lines(snap->text)[1],
            "PID 4711 TOTAL CPU 0.0 % | ERROR RETRIEVING CPU USAGE open /proc/4711/stat: No such file or "
            "directory");
  EXPECT_DOUBLE_EQ(ReadCPUSnapshotText(snap->text).TotalCPU, 0.0);
}

TEST(CPUSamplerTest, FailedSamplingFallsBackToTheProcessTotal) {
  struct Case {
    const char* what;
    JavaRunOutput jstack;
    const char* error_start;
    bool dump_section;
    Status::Kind kind = Status::Kind::kError;
    const char* error_end = "";
  } cases[] = {
      {"jstack fails",
       {"", "attach failed\n", Status::Error("Error on jstack [jstack -l 4711]\nattach failed")},
       "can't get cpu by thread, error Error on jstack",
       false},
      {"jstack fails with output",
       {"4711: Unable to open socket file\n", "", Status::Error("exit status 1")},
       "can't get cpu by thread, error exit status 1",
       true},
      {"not a dump",
       {"4711: Unable to open socket file\n", "", Status::Ok()},
       "can't get cpu by thread, error couldn't find a valid java jstack output",
       true},
      // A capture whose jstack ran into its bound fails as such, with the hint for the admin.
      {"jstack times out",
       {"", "", Status::Make(Status::Kind::kTimeout, "jstack did not end within 120 s and was killed")},
       "can't get cpu by thread, error jstack did not end within 120 s",
       false,
       Status::Kind::kTimeout,
       "; kill -3 4711 makes the JVM print its threads into its own standard output"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Harness h;
    h.jstack = c.jstack;
    h.cpu.process_[kPid] = {0, 1'000'000'000, 1'250'000'000};
    testing::LogCapture logs;
    auto snap = ComposeCPUSnapshot(h.vp, h.env());
    ASSERT_TRUE(snap.ok());
    ASSERT_FALSE(snap->error.ok());
    EXPECT_TRUE(strings::StartsWith(snap->error.message(), c.error_start)) << snap->error.message();
    EXPECT_TRUE(strings::EndsWith(snap->error.message(), c.error_end)) << snap->error.message();
    EXPECT_TRUE(snap->error.Is(c.kind)) << snap->error.message();
    EXPECT_EQ(snap->error.message(), strings::TrimSpace(snap->error.message()));
    EXPECT_TRUE(logs.Contains("can't get cpu by thread, error "));
    auto l = lines(snap->text);
    EXPECT_EQ(l[0], "PID 4711 TOTAL CPU 25.0 %");
    EXPECT_FALSE(strings::Contains(snap->text, "Thread ID "));
    EXPECT_FALSE(strings::Contains(snap->text, "process output:"));
    EXPECT_EQ(strings::Contains(snap->text, "\nThread Dump:\n4711: Unable to open socket file\n\n"),
              c.dump_section);
    EXPECT_DOUBLE_EQ(ReadCPUSnapshotText(snap->text).TotalCPU, 25.0);
  }
}

TEST(CPUSamplerTest, ProcessNotFoundWritesNothing) {
  Harness h;
  h.cpu.process_.clear();
  testing::TempDir dir;
  auto snap = ComposeCPUSnapshot(h.vp, h.env());
  ASSERT_FALSE(snap.ok());
  EXPECT_EQ(snap.status().message(),
            "can't get process pid 4711, open /proc/4711/stat: No such file or directory");
  EXPECT_TRUE(h.calls.empty());

  auto path = CPUInfoWith(h.vp, dir.str(), h.env());
  ASSERT_FALSE(path.ok());
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(CPUSamplerTest, CPUInfoWritesTheSnapshot) {
  Harness h;
  h.cpu.threads_[0x10] = {0, 300};
  h.cpu.threads_[0x11] = {0, 100};
  h.cpu.threads_[0x12] = {0, 0};
  testing::TempDir dir;
  auto path = CPUInfoWith(h.vp, dir.str(), h.env());
  ASSERT_TRUE(path.ok()) << path.status().message();
  EXPECT_EQ(*path, (dir.path() / "cpu_4711.txt").string());
  auto r = threaddump::ReadCPUSnapshotFile(*path);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->CPUPerThread, (std::map<int64_t, double>{{16, 75.0}, {17, 25.0}, {18, 0.0}}));

  // A failed sampling still writes the file, and the collector reports the error.
  Harness failing;
  failing.jstack.status = Status::Error("exit status 1");
  testing::TempDir dir2;
  auto failed = CPUInfoWith(failing.vp, dir2.str(), failing.env());
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.status().message(), "can't get cpu by thread, error exit status 1");
  EXPECT_TRUE(std::filesystem::exists(dir2.path() / "cpu_4711.txt"));
}

TEST(CPUSamplerTest, ComposeAndWriteAreSeparate) {
  Harness h;
  h.cpu.threads_[0x10] = {0, 1};
  testing::TempDir dir;
  auto snap = ComposeCPUSnapshot(h.vp, h.env());
  ASSERT_TRUE(snap.ok());
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  auto path = WriteCPUSnapshot(dir.str(), h.vp.Pid, snap->text);
  ASSERT_TRUE(path.ok()) << path.status().message();
  EXPECT_EQ(*path, (dir.path() / CPUSnapshotFileName(4711)).string());
  EXPECT_EQ(testing::ReadFile(*path), snap->text);
}

TEST(CPUSamplerTest, ProcessCPUPercent) {
  struct Case {
    std::vector<uint64_t> times;
    double percent;
    bool ok;
  } cases[] = {
      {{1'000'000'000, 3'000'000'000}, 200.0, true},  // two cores busy
      {{1'000'000'000, 1'000'000'000}, 0.0, true},
      {{2'000'000'000, 1'000'000'000}, 0.0, true},  // a counter that went back
      {{1'000'000'000}, 0.0, false},
      {{}, 0.0, false},
  };
  for (const auto& c : cases) {
    Harness h;
    h.cpu.process_[kPid] = c.times;
    auto p = ProcessCPUPercent(kPid, std::chrono::seconds(1), h.env());
    ASSERT_EQ(p.ok(), c.ok);
    if (c.ok) {
      EXPECT_DOUBLE_EQ(*p, c.percent);
    }
  }
}

}  // namespace
}  // namespace gleaner::collectors
