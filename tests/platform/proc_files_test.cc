/*
 * Checks reading a process's open descriptors and its environment from a proc tree, fake or real,
 * and deriving memory figures from a meminfo file.
 */
#include "platform/proc_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "testing/proc_fixture.h"
#include "testing/temp_dir.h"

namespace gleaner::platform {
namespace {

TEST(ProcFilesTest, OpenFilesInDescriptorOrder) {
  testing::TempDir proc;
  testing::BuildProcFixture(proc.path());
  auto files = OpenFilesOf(proc.str(), 42);
  ASSERT_TRUE(files.ok());
  std::vector<std::string> got;
  for (const auto& f : *files) got.push_back(std::to_string(f.fd) + " " + f.target);
  // The order is numeric: 12 comes after 7, where text order would put it before 3.
  EXPECT_EQ(got, (std::vector<std::string>{"0 /dev/null", "3 socket:[1001]", "7 socket:[1003]",
                                           "12 /opt/vorn/logs/vorn.log"}));
  EXPECT_EQ(OpenFilesOf(proc.str(), 99).status().message(),
            "open " + proc.str() + "/99/fd: No such file or directory");
}

TEST(ProcFilesTest, OwnOpenFile) {
  testing::TempDir dir;
  auto path = dir.Write("held.txt", "x");
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // The file is closed only after the listing, so its descriptor is open while /proc is read.
  auto files = OpenFilesOf("/proc", static_cast<int>(getpid()));
  ::close(fd);
  ASSERT_TRUE(files.ok());
  bool found = false;
  for (const auto& f : *files) found |= f.fd == fd && f.target == path.string();
  EXPECT_TRUE(found);
}

TEST(ProcFilesTest, EnvironmentOfAProcess) {
  testing::TempDir proc;
  proc.Write("42/environ", std::string("A=1\0KEY=line one\nline two\0EMPTY=\0B=2\0", 37));
  struct Case {
    size_t limit;
    std::vector<std::string> entries;
    bool cut;
  };
  // The 37 bytes split at NULs into A=1 (4 bytes), the KEY entry with its newline (22), EMPTY= (7)
  // and B=2 (4). A limit of 36 cuts B=2, which is dropped and sets cut. A limit of 4 fits A=1
  // exactly but still sets cut because more follows. A limit of 2 keeps nothing.
  const Case kCases[] = {
      {1024, {"A=1", "KEY=line one\nline two", "EMPTY=", "B=2"}, false},
      {37, {"A=1", "KEY=line one\nline two", "EMPTY=", "B=2"}, false},  // exactly the file
      {36, {"A=1", "KEY=line one\nline two", "EMPTY="}, true},          // the entry the limit cuts is dropped
      {4, {"A=1"}, true},
      {2, {}, true},
  };
  for (const Case& c : kCases) {
    auto env = EnvironmentOf(proc.str(), 42, c.limit);
    ASSERT_TRUE(env.ok()) << env.status().message();
    EXPECT_EQ(env->entries, c.entries) << c.limit;
    EXPECT_EQ(env->cut, c.cut) << c.limit;
  }
  EXPECT_EQ(EnvironmentOf(proc.str(), 43, 1024).status().message(),
            "open " + proc.str() + "/43/environ: No such file or directory");
  // The real one of this process, as it was started.
  auto own = EnvironmentOf("/proc", static_cast<int>(getpid()), 1 << 20);
  ASSERT_TRUE(own.ok()) << own.status().message();
  EXPECT_FALSE(own->entries.empty());
}

TEST(ProcFilesTest, MemoryStats) {
  struct Case {
    const char* meminfo;
    uint64_t total_mib, available_mib, used_mib;
    double percent;
    bool ok;
  } cases[] = {
      {"MemTotal: 8388608 kB\nMemFree: 1048576 kB\nMemAvailable: 2097152 kB\n", 8192, 2048, 6144, 75.0, true},
      // Kernels before 3.14 have no MemAvailable.
      {"MemTotal: 1024000 kB\nMemFree: 256000 kB\nBuffers: 128000 kB\nCached: 128000 kB\n", 1000, 500, 500,
       50.0, true},
      {"MemFree: 1 kB\n", 0, 0, 0, 0, false},
  };
  // With MemAvailable, used is total minus available: 8192 − 2048 = 6144 MiB, or 75%. Without it,
  // available is free plus buffers plus cached: 512000 kB = 500 MiB of 1000, or 50%. Without
  // MemTotal the read fails.
  for (const auto& c : cases) {
    testing::TempDir proc;
    // Each case writes a fresh tree, so the reader sees only that case's meminfo.
    proc.Write("meminfo", c.meminfo);
    auto sys = NewLinuxSystem(proc.str());
    auto m = ReadMemoryStats(*sys);
    ASSERT_EQ(m.ok(), c.ok) << c.meminfo;
    if (!c.ok) continue;
    EXPECT_EQ(m->total / (1 << 20), c.total_mib);
    EXPECT_EQ(m->available / (1 << 20), c.available_mib);
    EXPECT_EQ(m->used / (1 << 20), c.used_mib);
    EXPECT_DOUBLE_EQ(m->used_percent, c.percent);
  }
  EXPECT_GE(UsableProcessors(), 1);
}

}  // namespace
}  // namespace gleaner::platform
