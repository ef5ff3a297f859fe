/*
 * Checks that os-release text yields the ID and VERSION_ID values, and that reading a file follows
 * links and fails on missing or oversized files.
 */
#include "platform/os_release.h"

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

namespace gleaner::platform {
namespace {

TEST(OsReleaseTest, ReadsIdAndVersionId) {
  struct Case {
    const char* text;
    const char* id;
    const char* version_id;
  };
  // The cases cover double and single quotes, CR LF line ends, comment lines, a backslash-escaped
  // quote kept in the value, a missing VERSION_ID left empty, and lines with no key ignored.
  const Case kCases[] = {
      {"PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\nVERSION_ID=\"12\"\n", "debian", "12"},
      {"ID='rhel'\r\nVERSION_ID='9.3'\r\n", "rhel", "9.3"},
      {"# comment\nID=\"ubu\\\"ntu\"\nVERSION_ID=22.04\nID_LIKE=debian\n", "ubu\"ntu", "22.04"},
      {"ID=arch\nBUILD_ID=rolling\n", "arch", ""},
      {"garbage\n\n=\n", "", ""},
  };
  for (const auto& c : kCases) {
    OsRelease r = ParseOsRelease(c.text);
    EXPECT_EQ(r.id, c.id) << c.text;
    EXPECT_EQ(r.version_id, c.version_id) << c.text;
  }
}

TEST(OsReleaseTest, ReadsAFileThroughALinkAndFailsOnAMissingOne) {
  testing::TempDir dir;
  dir.Write("usr/lib/os-release", "ID=debian\nVERSION_ID=\"12\"\n");
  std::filesystem::create_symlink("usr/lib/os-release", dir.path() / "os-release");
  auto r = ReadOsRelease((dir.path() / "os-release").string());
  ASSERT_TRUE(r.ok()) << r.status().message();
  EXPECT_EQ(r->id, "debian");
  EXPECT_EQ(r->version_id, "12");
  EXPECT_FALSE(ReadOsRelease((dir.path() / "missing").string()).ok());
  // A file of 70000 bytes is refused, so reading keeps to a size limit below that.
  dir.Write("huge", std::string(70000, '#'));
  EXPECT_FALSE(ReadOsRelease((dir.path() / "huge").string()).ok());
  EXPECT_TRUE(ReadOsRelease().ok());  // this machine's own
}

}  // namespace
}  // namespace gleaner::platform
