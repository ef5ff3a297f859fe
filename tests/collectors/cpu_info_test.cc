/*
 * Tests the CPU collector, first end to end: a download with the cpu option against the live
 * sample runtime. checkLiveSnapshot checks the resulting cpu_<pid>.txt for layout, sort order,
 * shares that add up to about 100 and a plausible total, and the busiest threads must also appear
 * on standard output. A second test gives a pid that does not exist and expects an error and an
 * empty work folder.
 */
#include "collectors/cpu_info.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "base/strings.h"
#include "platform/subprocess.h"
#include "testing/sample_home.h"
#include "testing/sample_runtime.h"
#include "testing/temp_dir.h"
#include "testing/test_env.h"
#include "threaddump/cpu_snapshot.h"
#include "threaddump/java_thread_dump.h"

namespace gleaner::collectors {
namespace {

namespace fs = std::filesystem;

// The sample runtime's two threads that burn CPU without pause.
bool isBurner(std::string_view line) {
  // The match is on line endings because a thread line ends with the thread's name.
  return strings::EndsWith(line, "[orders-api].placeOrder.CPU_LITE @7a8b9c") ||
         strings::EndsWith(line, "[orders-api].score.BLOCKING @1f");
}

// Checks a snapshot taken from the running sample runtime.
void checkLiveSnapshot(const std::string& text, int pid) {
  auto lines = strings::Lines(text);
  ASSERT_GT(lines.size(), 10u);
  EXPECT_EQ(lines[0], "");
  EXPECT_TRUE(strings::StartsWith(lines[1], "PID " + std::to_string(pid) + " TOTAL CPU ")) << lines[1];

  std::vector<std::string_view> thread_lines;
  for (auto l : lines) {
    if (strings::StartsWith(l, "Thread ID ")) thread_lines.push_back(l);
  }
  // The runtime has at least 11 threads, and the text must parse back into one share for each
  // thread line.
  ASSERT_GE(thread_lines.size(), 11u);
  auto r = threaddump::ReadCPUSnapshotText(text);
  EXPECT_EQ(r.CPUPerThread.size(), thread_lines.size());
  double sum = 0, previous = 1e9;
  for (auto l : thread_lines) {
    // The share is field 5 of a space-split thread line: "Thread ID 16 0x10 CPU 80.0 % ..." splits
    // into Thread, ID, 16, 0x10, CPU and 80.0. Shares must never rise from one line to the next.
    auto share = strings::ParseDouble(strings::Split(l, " ")[5]);
    ASSERT_TRUE(share) << l;
    EXPECT_LE(*share, previous) << "thread lines are sorted by share";
    previous = *share;
    sum += *share;
  }
  // Each share is printed with one decimal, so their sum may miss 100 by a little; 2 is the
  // allowed margin.
  EXPECT_NEAR(sum, 100.0, 2.0);
  // The total is the runtime's own CPU in percent of one core: its two burning threads keep it
  // above a few percent even on a busy machine, and no process uses more than every core.
  EXPECT_GT(r.TotalCPU, 5.0) << lines[1];
  EXPECT_LE(r.TotalCPU, 100.0 * std::thread::hardware_concurrency() + 10) << lines[1];
  // A burner is the busiest thread, and the other burner comes second or third, as the two compete
  // with each other.
  EXPECT_TRUE(isBurner(thread_lines[0])) << thread_lines[0];
  EXPECT_TRUE(isBurner(thread_lines[1]) || isBurner(thread_lines[2])) << thread_lines[1] << "\n"
                                                                      << thread_lines[2];

  // The embedded dump must parse, and the raw process output with its 3 s interval must come after
  // the dump section.
  auto dump = threaddump::ParseJStack(r.threadDumpString);
  ASSERT_TRUE(dump.ok()) << dump.status().message();
  EXPECT_GE(dump->TotalThreads, 11);
  size_t process_output = text.find("\nprocess output:\nInterval Time=3s\n");
  EXPECT_NE(process_output, std::string::npos);
  EXPECT_GT(process_output, text.find("\nThread Dump:\n"));
}

// The "cpu" option of a download, end to end through the program.
TEST(CPUInfoTest, DownloadWithTheCpuOption) {
  testing::TempDir home, work;
  testing::BuildSampleHome(home.path());
  testing::SampleRuntime rt(home.path());
  ASSERT_TRUE(rt.Start()) << rt.error();

  platform::RunOptions options;
  options.timeout = std::chrono::seconds(120);
  auto run = platform::NewPosixCommandRunner()->Run(
      {GLEANER_BINARY, "--script", "download", "-p", std::to_string(rt.pid()), "-o", "cpu", "-w", work.str(),
       "--compress=false"},
      options);
  ASSERT_TRUE(run.ok()) << run.status().message();
  ASSERT_TRUE(run->Succeeded()) << run->Describe() << "\n" << run->err;

  std::string snapshot;
  // The search is recursive because the snapshot lies inside the dump folder whose name ends with
  // the pid.
  for (const auto& entry : fs::recursive_directory_iterator(work.path())) {
    if (entry.path().filename() == "cpu_" + std::to_string(rt.pid()) + ".txt")
      snapshot = entry.path().string();
  }
  ASSERT_FALSE(snapshot.empty()) << run->err;
  EXPECT_TRUE(strings::EndsWith(fs::path(snapshot).parent_path().filename().string(),
                                "_pid" + std::to_string(rt.pid())));
  checkLiveSnapshot(testing::ReadFile(snapshot), rt.pid());

  // The busiest threads follow on standard output, whole (it is no terminal), a burner first.
  auto out = strings::Lines(run->out);
  // After the title come the column header and the first row, which must be a runnable burner
  // thread with its stack frame.
  auto title = std::find(out.begin(), out.end(), "The busiest threads of " + snapshot + " over 3 seconds:");
  ASSERT_TRUE(out.end() - title > 3) << run->out;
  EXPECT_TRUE(strings::StartsWith(title[1], "CPU %  Share %  State ")) << title[1];
  EXPECT_TRUE(std::regex_match(
      std::string(title[2]),
      std::regex(
          R"( *\d+\.\d +\d+\.\d  RUNNABLE +\[VornRuntime\]\.(uber\.01|cpuIntensive\.02): \[orders-api\]\S+ @\w+ +)"
          R"(orders-api +(placeOrder|score) +(uber|cpuIntensive) +SampleRuntime\.burn\(SampleRuntime\.java:\d+\))")))
      << run->out;
}

TEST(CPUInfoTest, ProcessThatDoesNotExist) {
  testing::TempDir work;
  discovery::VornProcess vp;
  // With a pid beyond any real process and a JDK path that doesn't exist, the collector fails when
  // it reads the process, before it writes anything.
  vp.Pid = 999'999'999;
  vp.JavaSdkHome = "/nonexistent";
  auto path = CPUInfo(Context(testing::RealParts()), vp, work.str());
  ASSERT_FALSE(path.ok());
  EXPECT_TRUE(strings::StartsWith(path.status().message(), "can't get process pid 999999999, "));
  EXPECT_TRUE(fs::is_empty(work.path()));
}

}  // namespace
}  // namespace gleaner::collectors
