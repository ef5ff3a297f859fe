#include "platform/cpu_times.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "testing/temp_dir.h"

namespace gleaner::platform {
namespace {

// A stat line with a command name holding spaces and parentheses; utime 150 and stime 50 ticks.
constexpr const char* kStat =
    "42 (my (odd) name) S 1 42 42 0 -1 4194560 100 0 0 0 150 50 0 0 20 0 3 0 100 1000 200 0\n";

TEST(LinuxCPUTimesTest, FakeProcTree) {
  testing::TempDir proc;
  proc.Write("42/stat", kStat);
  proc.Write("42/task/43/schedstat", "123456789 1000 7\n");
  proc.Write("42/task/44/stat", kStat);             // no schedstat: stat's ticks
  proc.Write("42/task/45/schedstat", "garbage\n");  // unreadable schedstat: stat's ticks
  proc.Write("42/task/45/stat", kStat);
  proc.Write("42/task/46/stat", "46 (short) S 1 2 3\n");  // too few fields
  proc.Write("42/task/47/stat", "no name at all\n");
  auto cpu = NewLinuxCPUTimes(proc.str());
  const uint64_t ticks_ns = 200 * (1'000'000'000 / static_cast<uint64_t>(sysconf(_SC_CLK_TCK)));

  EXPECT_EQ(cpu->ProcessTime(42).value_or(0), ticks_ns);
  EXPECT_EQ(cpu->ThreadTime(42, 43).value_or(0), 123456789u);
  EXPECT_EQ(cpu->ThreadTime(42, 44).value_or(0), ticks_ns);
  EXPECT_EQ(cpu->ThreadTime(42, 45).value_or(0), ticks_ns);
  EXPECT_FALSE(cpu->ThreadTime(42, 46).ok());
  EXPECT_FALSE(cpu->ThreadTime(42, 47).ok());
  EXPECT_FALSE(cpu->ThreadTime(42, 99).ok());  // ended thread
  auto missing = cpu->ProcessTime(7);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.status().message().rfind("open " + proc.str() + "/7/stat: ", 0), 0u);
}

TEST(LinuxCPUTimesTest, OwnProcess) {
  auto real = NewLinuxCPUTimes();
  auto& cpu = *real;
  int self = static_cast<int>(getpid());
  // Burn a little so that the counters are not zero.
  volatile uint64_t x = 0;
  for (int i = 0; i < 20'000'000; ++i) x = x + static_cast<uint64_t>(i);
  auto process = cpu.ProcessTime(self);
  ASSERT_TRUE(process.ok()) << process.status().message();
  auto thread = cpu.ThreadTime(self, self);  // the main thread's id is the pid
  ASSERT_TRUE(thread.ok()) << thread.status().message();
  EXPECT_GT(*thread, 0u);
}

}  // namespace
}  // namespace gleaner::platform
