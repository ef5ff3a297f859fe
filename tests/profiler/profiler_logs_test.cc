// Profiler::CollectLogs: the logs written during a profile, copied within the log budget of a
// download.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "collectors/collector.h"
#include "profiler/profiler.h"
#include "testing/temp_dir.h"
#include "testing/test_env.h"

namespace gleaner::profiler {
namespace {

namespace fs = std::filesystem;

// A CPU snapshot of one thread, as the sampler writes it.
std::string snapshot(double share) {
  return fmt::format(
      "\nPID 4711 TOTAL CPU 12.5 %\nThread ID 7 0x07 CPU {:.1f} % - RUNNABLE - worker\n\nThread Dump:\n"
      "2021-06-01 10:15:00\nFull thread dump Java HotSpot(TM) 64-Bit Server VM (25.301-b09 mixed mode):\n\n"
      "\"worker\" #1 prio=5 os_prio=0 tid=0x00007f0000000001 nid=0x7 runnable [0x0]\n"
      "   java.lang.Thread.State: RUNNABLE\n\tat a.B.c(B.java:1)\n\n\nprocess output:\nInterval Time=3s\n",
      share);
}

// A log file of `bytes` that takes little room: a hole with a line feed every 64 KiB.
void sparseLog(const fs::path& path, uint64_t bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(bytes)), 0);
  for (uint64_t at = 64 * 1024 - 1; at < bytes; at += 64 * 1024) {
    ASSERT_EQ(::pwrite(fd, "\n", 1, static_cast<off_t>(at)), 1);
  }
  ::close(fd);
}

// A current log larger than the budget is cut to its newest lines within it; the small log written
// meanwhile is still copied, and the copies never exceed the budget.
TEST(CollectLogsTest, TheLogsStayWithinTheLogBudgetOfADownload) {
  testing::TempDir dir;
  dir.Write("prof/cpu_4711.txt_20210601T081500.txt", snapshot(10));
  dir.Write("prof/cpu_4711.txt_20210601T081510.txt", snapshot(20));
  dir.Write(
      "prof/snapshots.txt",
      "type,file,local_time,utc_time\ncpu,cpu_4711.txt_20210601T081500.txt,20210601T101500,20210601T081500\n"
      "cpu,cpu_4711.txt_20210601T081510.txt,20210601T101510,20210601T081510\n");
  fs::create_directories(dir.path() / "home/logs");
  const uint64_t budget = static_cast<uint64_t>(collectors::Options{}.LogFilesTotalSize) << 20;
  sparseLog(dir.path() / "home/logs/vorn.log", budget + (8 << 20));
  dir.Write("home/logs/other-app.log", "a small log of another application\n");
  discovery::VornProcess vp;
  vp.Pid = 4711;
  vp.VornHome = dir.str() + "/home";
  Profiler profiler = Profiler::New(testing::RealParts(), dir.str() + "/prof", vp,
                                    {WithSnapshotPath(dir.str() + "/prof/snapshots.txt")});
  auto built = profiler.BuildReport();
  ASSERT_TRUE(built.ok()) << built.status().message();
  ASSERT_NE(*built, nullptr);
  auto copied = profiler.CollectLogs();
  ASSERT_TRUE(copied.ok()) << copied.status().message();
  const fs::path logs = dir.path() / "prof/logs";
  EXPECT_EQ(testing::ReadFile(logs / "other-app.log"), "a small log of another application\n");
  const uint64_t kept = fs::file_size(logs / "vorn.log");
  EXPECT_LE(kept + fs::file_size(logs / "other-app.log"), budget);
  EXPECT_GT(kept, budget - (64 << 10) - 64);
  EXPECT_EQ(kept % (64 << 10), 0u) << "the copy starts at a line start";
}

}  // namespace
}  // namespace gleaner::profiler
