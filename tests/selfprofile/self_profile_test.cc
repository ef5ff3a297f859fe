// Profiling periods inside the test process: which files they leave in the current folder, what
// they log, the one CPU profiler shared by overlapping periods, and the allocation count of
// overlapping memory periods.
#include "selfprofile/self_profile.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <regex>
#include <vector>

#include "testing/build_profilers.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"
#include "testing/umask.h"

namespace gleaner::selfprofile {
namespace {

namespace fs = std::filesystem;

// The stopper of a period that started.
pprofile started(Result<pprofile> period) {
  EXPECT_TRUE(period.ok()) << period.status().message();
  return period.ok() ? std::move(*period) : pprofile();
}

// Runs each test in a fresh current folder, where the profiles go.
class SelfProfileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = fs::current_path();
    fs::current_path(dir_.path());
  }
  void TearDown() override { fs::current_path(previous_); }

  // The names of the files in the current folder, sorted.
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_.path())) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string PathOf(const std::string& name) const { return (fs::canonical(dir_.path()) / name).string(); }

  testing::TempDir dir_;
  fs::path previous_;
};

TEST_F(SelfProfileTest, OtherModesCreateAndLogNothing) {
  for (const char* mode : {"", "xyz", "CPU", "Mem", "cpu ", "memory"}) {
    testing::LogCapture log;
    pprofile p = started(startProfiling(mode, "Suffix"));
    p.Stop();
    pprofile interactive = started(startInteractiveProfiling(mode));
    interactive.Stop();
    EXPECT_TRUE(Files().empty()) << "'" << mode << "'";
    EXPECT_FALSE(log.Contains("profile")) << "'" << mode << "'\n" << log.Text();
  }
}

// The profiles hold the tool's own stacks and allocation sites: private whatever the umask.
TEST_F(SelfProfileTest, ProfileFilesArePrivate) {
  testing::ScopedUmask open_mask(0);
  for (const char* mode : {"cpu", "mem"}) {
    pprofile p = started(startProfiling(mode, "Private"));
    p.Stop();
    const fs::path file = std::string(mode) + "Private.pprof";
    EXPECT_EQ(static_cast<unsigned>(fs::status(file).permissions()), 0600u) << file;
  }
}

// The interval the heap is sampled at under --prof mem, and when the program starts itself again
// to set it.
TEST_F(SelfProfileTest, HeapSamplingOfTheMemoryMode) {
  EXPECT_EQ(HeapSamplingFor("download"), 524288);
  EXPECT_EQ(HeapSamplingFor("profile"), 524288);
  EXPECT_EQ(HeapSamplingFor("interactive"), 4096);
  // Nothing to do outside the memory mode, or when the variable is already set (as the test
  // program's own start leaves it when the suite sets it, or as the restart sets it).
  EXPECT_TRUE(PrepareHeapSampling("cpu", "download", {"gleaner"}).ok());
  EXPECT_TRUE(PrepareHeapSampling("", "download", {"gleaner"}).ok());
  const bool was_set = ::getenv("TCMALLOC_SAMPLE_PARAMETER") != nullptr;
  ::setenv("TCMALLOC_SAMPLE_PARAMETER", "0", 0);
  EXPECT_TRUE(PrepareHeapSampling("mem", "download", {"gleaner"}).ok());
  if (!was_set) ::unsetenv("TCMALLOC_SAMPLE_PARAMETER");
}

TEST_F(SelfProfileTest, OverlappingCpuPeriodsShareTheOneProfiler) {
  if (!testing::kProfilers) GTEST_SKIP() << testing::kNoProfilers;
  testing::LogCapture log;
  pprofile command = started(startProfiling("cpu", ""));
  pprofile first = started(startProfiling("cpu", "First"));
  EXPECT_TRUE(log.Contains("profile: cpu profiling enabled, " + PathOf("cpu.pprof")));
  EXPECT_TRUE(log.Contains("profile: cpu profiling enabled, " + PathOf("cpuFirst.pprof")));
  EXPECT_EQ(log.Count("profile: starting cpu prof cpu profiling already in use"), 1u) << log.Text();

  // The first collector's stop ends the command's profile, which then holds its data.
  first.Stop();
  EXPECT_EQ(fs::file_size("cpuFirst.pprof"), 0u);
  const auto command_size = fs::file_size("cpu.pprof");
  EXPECT_GT(command_size, 0u);
  EXPECT_TRUE(log.Contains("profile: cpu profiling disabled, " + PathOf("cpuFirst.pprof")));

  // The profiler is free again for the next collector.
  pprofile second = started(startProfiling("cpu", "Second"));
  second.Stop();
  EXPECT_EQ(log.Count("already in use"), 1u) << log.Text();
  EXPECT_GT(fs::file_size("cpuSecond.pprof"), 0u);

  // The command's own stop has nothing left to write.
  command.Stop();
  command.Stop();
  EXPECT_EQ(fs::file_size("cpu.pprof"), command_size);
  EXPECT_EQ(log.Count("profile: cpu profiling disabled, " + PathOf("cpu.pprof")), 1u);
  EXPECT_EQ(Files(), (std::vector<std::string>{"cpu.pprof", "cpuFirst.pprof", "cpuSecond.pprof"}));
}

// The bytes of the "TotalAlloc ... [diff N]" of each memory stop, in the order the stops came.
std::vector<uint64_t> totalAllocDiffs(const testing::LogCapture& log) {
  static const std::regex kStop(R"(profile: memory Alloc \d+ \[diff -?\d+\] TotalAlloc \d+ \[diff (\d+)\])");
  std::vector<uint64_t> diffs;
  for (const std::string& line : log.lines()) {
    std::smatch m;
    if (std::regex_search(line, m, kStop)) diffs.push_back(std::stoull(m[1]));
  }
  return diffs;
}

TEST_F(SelfProfileTest, OverlappingMemoryPeriodsEachCountTheirAllocations) {
  if (!testing::kProfilers) GTEST_SKIP() << testing::kNoProfilers;
  constexpr size_t kMiB = size_t{1} << 20;
  testing::LogCapture log;
  std::vector<std::vector<char>> kept;
  pprofile command = started(startProfiling("mem", ""));
  pprofile collector = started(startProfiling("mem", "Collector"));
  kept.emplace_back(kMiB, 'a');
  collector.Stop();
  kept.emplace_back(4 * kMiB, 'b');  // counted for the command alone
  command.Stop();

  std::vector<uint64_t> diffs = totalAllocDiffs(log);
  ASSERT_EQ(diffs.size(), 2u) << log.Text();
  EXPECT_GE(diffs[0], kMiB);
  EXPECT_LT(diffs[0], 4 * kMiB);
  EXPECT_GE(diffs[1], 5 * kMiB);
  EXPECT_EQ(log.Count("profile: memory profiling enabled (rate "), 2u) << log.Text();
  EXPECT_TRUE(log.Contains("profile: memory profiling disabled, " + PathOf("memCollector.pprof")));
  EXPECT_EQ(log.Count("profile: memory Alloc "), 4u) << log.Text();
  // Each stop writes a complete heap profile (or the allocator's note that sampling is off).
  EXPECT_EQ(Files(), (std::vector<std::string>{"mem.pprof", "memCollector.pprof"}));
  for (const char* name : {"mem.pprof", "memCollector.pprof"}) {
    std::string profile = testing::ReadFile(name);
    EXPECT_TRUE(profile.rfind("heap profile:", 0) == 0 || profile.rfind("%warn", 0) == 0) << profile;
  }
  EXPECT_EQ(kept[1][0], 'b');
}

TEST_F(SelfProfileTest, WithoutProfilersTheFilesAreStillCreated) {
  if (testing::kProfilers) GTEST_SKIP() << "this build carries gperftools";
  testing::LogCapture log;
  pprofile cpu = started(startProfiling("cpu", "X"));
  pprofile mem = started(startProfiling("mem", "X"));
  cpu.Stop();
  mem.Stop();
  EXPECT_EQ(Files(), (std::vector<std::string>{"cpuX.pprof", "memX.pprof"}));
  EXPECT_TRUE(log.Contains("profile: cpu profiling is not available in this build, " + PathOf("cpuX.pprof")));
  EXPECT_TRUE(
      log.Contains("profile: memory profiling is not available in this build, " + PathOf("memX.pprof")));
  EXPECT_EQ(fs::file_size("cpuX.pprof"), 0u);
  EXPECT_EQ(fs::file_size("memX.pprof"), 0u);
}

}  // namespace
}  // namespace gleaner::selfprofile
