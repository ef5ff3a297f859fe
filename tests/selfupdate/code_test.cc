/*
 * Checks three things: how a Code record is built from host facts, how it is written as ordered
 * JSON with a header that is that JSON in base64, and how host facts are read from a proc folder
 * and an os-release file. NewCode takes the product, an optional client name and a HostFacts.
 * ReadHostFacts fills a HostFacts from a platform::System rooted at a given folder and an
 * os-release path, so the last test feeds one into the other.
 */
#include "selfupdate/code.h"

#include <gtest/gtest.h>

#include "base/base64.h"
#include "testing/temp_dir.h"

namespace gleaner::selfupdate {
namespace {

TEST(CodeTest, NewCodeFromTheHostFacts) {
  HostFacts all;
  all.host_name = "vorn-host-1";
  // 16 << 30 bytes is 17179869184, and the Code reports 16384, so TotalMem is in units of 2^20
  // bytes: 17179869184 / 1048576 = 16384.
  all.total_memory = uint64_t{16} << 30;
  all.logical_cpus = 8;
  all.os_id = "debian";
  all.kernel_release = "6.1.0-18-amd64";
  all.os_version_id = "12";

  Code c = NewCode("gleaner", "", all);
  EXPECT_EQ(c.Product, "gleaner");
  EXPECT_EQ(c.Client, "vorn-host-1");
  EXPECT_EQ(c.OS, "linux");
  EXPECT_EQ(c.Arch, "amd64");
  EXPECT_EQ(c.TotalMem, 16384u);
  EXPECT_EQ(c.TotalCpus, 8);
  EXPECT_EQ(c.OSInfo, "linux debian 6.1.0-18-amd64 12");
  // Joining the four strings checks with one comparison that NewCode leaves every runtime and
  // command field empty.
  EXPECT_EQ(c.VornVersion + c.JavaVersion + c.Command + c.ToolVersion, "");
  EXPECT_EQ(c.TotalApps + c.TotalRuntimes, 0);
  // A non-empty second argument replaces the host name as Client.
  EXPECT_EQ(NewCode("gleaner", "support-desk", all).Client, "support-desk");

  HostFacts none;
  // An empty version id counts as unknown, the same as the unset host facts, while OS stays linux.
  none.os_version_id = "";  // a rolling release has none
  Code bare = NewCode("gleaner", "", none);
  EXPECT_EQ(bare.Client, "");
  EXPECT_EQ(bare.TotalMem, 0u);
  EXPECT_EQ(bare.TotalCpus, 0);
  EXPECT_EQ(bare.OSInfo, "linux unknown unknown unknown");
}

TEST(CodeTest, JSONKeepsTheKeyOrderAndTheHeaderIsItsBase64) {
  Code c;
  c.Product = "gleaner";
  c.Client = "h<1>&";
  c.OS = "linux";
  c.Arch = "amd64";
  c.TotalMem = 1;
  c.TotalCpus = 2;
  c.TotalApps = 3;
  c.TotalRuntimes = 4;
  c.OSInfo = "linux debian 6.1.0 12";
  c.Command = "pids debug=true";
  c.ToolVersion = "2.7.0";
  c.JavaVersion = "17.0.15";
  c.VornVersion = "4.6.2";
  const std::string want =
      R"({"product":"gleaner","client":"h\u003c1\u003e\u0026","vorn_version":"4.6.2",)"
      R"("java_version":"17.0.15","os":"linux","arch":"amd64","total_mem":1,"total_cpus":2,"total_apps":3,)"
      R"("total_runtimes":4,)"
      R"("os_info":"linux debian 6.1.0 12","command":"pids debug=true","tool_version":"2.7.0"})";
  EXPECT_EQ(c.JSON(), want);
  // The header is the base64 of exactly the JSON bytes, so decoding it must give the same ordered
  // text.
  EXPECT_EQ(base64::Decode(c.Header()), want);
  // DebugString gives the field values in the JSON key order, separated by spaces, unescaped and
  // inside braces.
  EXPECT_EQ(c.DebugString(),
            "{gleaner h<1>& 4.6.2 17.0.15 linux amd64 1 2 3 4 linux debian 6.1.0 12 pids debug=true 2.7.0}");
}

TEST(CodeTest, ReadsTheFactsFromProcAndOsRelease) {
  testing::TempDir proc;
  // 8388608 kB * 1024 = 8589934592 bytes = 8 << 30, which NewCode reports as 8192.
  proc.Write("meminfo", "MemTotal:       8388608 kB\n");
  proc.Write("sys/kernel/osrelease", "6.1.0-18-amd64\n");
  testing::TempDir etc;
  const std::string os_release =
      etc.Write("os-release",
                "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\n"
                "VERSION_ID=\"12\"\nID=debian\n")
          .string();
  // The system is rooted at the temporary folder, so meminfo and sys/kernel/osrelease are read
  // from the files written above.
  auto system = platform::NewLinuxSystem(proc.str());
  HostFacts h = ReadHostFacts(*system, os_release);
  EXPECT_EQ(h.total_memory, uint64_t{8} << 30);
  EXPECT_EQ(h.kernel_release, "6.1.0-18-amd64");
  // OSInfo joins OS, ID, kernel release and VERSION_ID, with the quotes around 12 removed.
  EXPECT_EQ(NewCode("gleaner", "", h).OSInfo, "linux debian 6.1.0-18-amd64 12");
  EXPECT_EQ(NewCode("gleaner", "", h).TotalMem, 8192u);

  // Missing files leave their facts unknown.
  testing::TempDir empty;
  auto bare = platform::NewLinuxSystem(empty.str());
  // None of meminfo, osrelease or the os-release file exists, yet ReadHostFacts still returns,
  // leaving those facts unknown or zero.
  HostFacts none = ReadHostFacts(*bare, (empty.path() / "no-os-release").string());
  EXPECT_EQ(NewCode("gleaner", "", none).OSInfo, "linux unknown unknown unknown");
  EXPECT_EQ(NewCode("gleaner", "", none).TotalMem, 0u);
}

}  // namespace
}  // namespace gleaner::selfupdate
