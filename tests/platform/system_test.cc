/*
 * Checks the Linux system reader in two ways: against this process's real proc entries, and
 * against fake proc trees. The fake trees include a process that vanished between listing and
 * reading, and owner ids read from a status file.
 */
#include "platform/system.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "testing/temp_dir.h"

namespace gleaner::platform {
namespace {

TEST(LinuxSystemTest, ReadsOwnProcess) {
  auto real = NewLinuxSystem();
  auto& sys = *real;
  int self = static_cast<int>(getpid());
  auto pids = sys.ListProcesses();
  ASSERT_TRUE(pids.ok());
  EXPECT_NE(std::find(pids->begin(), pids->end(), self), pids->end());
  auto cmd = sys.CommandLine(self);
  ASSERT_TRUE(cmd.ok());
  // The command line and executable path are both expected to contain the test binary's name.
  EXPECT_NE(cmd->find("platform_tests"), std::string::npos);
  auto exe = sys.ExecutablePath(self);
  ASSERT_TRUE(exe.ok());
  EXPECT_NE(exe->find("platform_tests"), std::string::npos);
  auto mem = sys.Memory(self);
  ASSERT_TRUE(mem.ok());
  EXPECT_GT(mem->resident, 0u);
  EXPECT_GE(mem->virtual_size, mem->resident);
  EXPECT_GE(sys.ThreadCount(self).value_or(0), 1);
  // Each value_or default is one the expectation rejects, so a failed read fails the test.
  EXPECT_EQ(sys.ParentPid(self).value_or(-1), static_cast<int>(getppid()));
  auto owner = sys.Owner(self);
  ASSERT_TRUE(owner.ok());
  EXPECT_EQ(*owner, sys.CurrentUser().value_or("?"));
  EXPECT_GE(sys.PhysicalCores().value_or(0), 1);
  EXPECT_GT(sys.TotalMemory().value_or(0), 0u);
  EXPECT_FALSE(sys.HostName().value_or("").empty());
  auto disk = sys.DiskSpaceOf("/");
  ASSERT_TRUE(disk.ok());
  EXPECT_GE(disk->total, disk->free_total);
}

TEST(LinuxSystemTest, FakeProcTreeAndVanishedProcesses) {
  testing::TempDir proc;
  // There are 38 NUL-separated bytes ending in a NUL. The arguments come back joined by single
  // spaces with no trailing space.
  proc.Write("42/cmdline", std::string("java\0-Dvorn.home=/opt/vorn\0-jar\0x.jar\0", 38));
  proc.Write("42/status", "Name:\tjava\nUid:\t0\t0\t0\t0\nThreads:\t17\n");
  // The second statm field counts resident pages, so resident is 200 pages times the page size.
  proc.Write("42/statm", "1000 200 0 0 0 0 0\n");
  // There are three processors but only two distinct physical id and core id pairs, so
  // PhysicalCores is 2.
  proc.Write(
      "cpuinfo",
      "processor\t: 0\nphysical id\t: 0\ncore id\t: 0\n\nprocessor\t: 1\nphysical id\t: 0\ncore id\t: 0\n\n"
      "processor\t: 2\nphysical id\t: 0\ncore id\t: 1\n");
  // kB values become bytes: 2048 × 1024.
  proc.Write("meminfo", "MemTotal:       2048 kB\n");
  // A non-numeric folder is not listed as a pid.
  proc.Write("self/status", "x");  // not a pid
  auto sys = NewLinuxSystem(proc.str());
  auto pids = sys->ListProcesses();
  ASSERT_TRUE(pids.ok());
  EXPECT_EQ(*pids, std::vector<int>{42});
  EXPECT_EQ(sys->CommandLine(42).value_or(""), "java -Dvorn.home=/opt/vorn -jar x.jar");
  EXPECT_EQ(sys->ThreadCount(42).value_or(0), 17);
  EXPECT_EQ(sys->Owner(42).value_or(""), "root");
  EXPECT_EQ(sys->Memory(42)->resident, 200u * static_cast<uint64_t>(sysconf(_SC_PAGESIZE)));
  EXPECT_EQ(sys->PhysicalCores().value_or(0), 2);
  EXPECT_EQ(sys->TotalMemory().value_or(0), 2048u * 1024);
  // A process that vanished between listing and reading gives errors, never a crash.
  EXPECT_FALSE(sys->OwnerIdentity(43).ok());
  EXPECT_FALSE(sys->CommandLine(43).ok());
  EXPECT_FALSE(sys->ExecutablePath(43).ok());
  EXPECT_FALSE(sys->Owner(43).ok());
}

TEST(LinuxSystemTest, OwnerIdsFromTheStatusFile) {
  testing::TempDir proc;
  // The owner is the first Uid and first Gid field, so the result is 1000 and 2000 rather than
  // 1001 and 2001. A trailing space or an empty Groups line is tolerated, and a missing Groups
  // line gives no groups. A missing Gid line, a negative id or 4294967295 fails.
  struct Case {
    const char* status;
    std::optional<Identity> want;  // empty: fails
  } cases[] = {
      {"Uid:\t1000\t1001\t1002\t1003\nGid:\t2000\t2001\t2002\t2003\nGroups:\t4 24 2000 \n",
       Identity{1000, 2000, {4, 24, 2000}}},
      {"Uid:\t65534\t65534\t65534\t65534\nGid:\t65534\t65534\t65534\t65534\nGroups:\t\n",
       Identity{65534, 65534, {}}},
      {"Uid:\t0\t0\t0\t0\nGid:\t0\t0\t0\t0\n", Identity{0, 0, {}}},  // no Groups line
      {"Uid:\t0\t0\t0\t0\n", std::nullopt},                          // no Gid line
      {"Uid:\t-1\nGid:\t0\n", std::nullopt},
      {"Uid:\t4294967295\nGid:\t0\n", std::nullopt},  // "no id" is no owner
      {"Name:\tjava\n", std::nullopt},
  };
  auto sys = NewLinuxSystem(proc.str());
  for (const auto& c : cases) {
    proc.Write("7/status", c.status);
    auto got = sys->OwnerIdentity(7);
    ASSERT_EQ(got.ok(), c.want.has_value()) << c.status;
    if (c.want) {
      EXPECT_EQ(*got, *c.want) << c.status;
    }
  }
  // OwnerIdentity gives the real uid, while CurrentIdentity gives the effective ids.
  auto real = NewLinuxSystem()->OwnerIdentity(static_cast<int>(getpid()));
  ASSERT_TRUE(real.ok());
  EXPECT_EQ(real->uid, getuid());
  EXPECT_EQ(NewLinuxSystem()->CurrentIdentity().uid, geteuid());
  EXPECT_EQ(NewLinuxSystem()->CurrentIdentity().gid, getegid());
}

}  // namespace
}  // namespace gleaner::platform
