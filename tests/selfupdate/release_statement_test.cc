// The release statement: its strict text form, and what it must say for this installation.
#include "selfupdate/release_statement.h"

#include <gtest/gtest.h>

#include "base/strings.h"

namespace gleaner::selfupdate {
namespace {

// Sixty-four lower-case hex digits, the only digest shape the sha256 line accepts.
const std::string kDigest(64, 'a');
// The valid statement has seven key=value lines in a fixed order, each ended by a line feed, the
// last one included. Every error case below is an edit of it.
const std::string kGood =
    "format=1\nname=gleaner\nversion=2.8.0-rc.1+b7\nos=linux\narch=amd64\nsize=1234\nsha256=" + kDigest +
    "\n";

TEST(ReleaseStatementTest, ReadsTheSevenLines) {
  Result<ReleaseStatement> s = ParseReleaseStatement(kGood);
  ASSERT_TRUE(s.ok()) << s.status().message();
  EXPECT_EQ(s->name, "gleaner");
  EXPECT_EQ(s->version, "2.8.0-rc.1+b7");
  EXPECT_EQ(s->os, "linux");
  EXPECT_EQ(s->arch, "amd64");
  // size is parsed into a number rather than kept as text.
  EXPECT_EQ(s->size, 1234);
  EXPECT_EQ(s->sha256, kDigest);
}

TEST(ReleaseStatementTest, AnythingElseIsRefusedWithItsLine) {
  // Replaces only the first match of from, so each case differs from the valid text in one place.
  auto with = [](std::string_view from, std::string_view to) {
    return strings::ReplaceFirst(kGood, from, to);
  };
  struct Case {
    std::string text;
    std::string error;
  };
  const Case kCases[] = {
      {"", "line 1: missing, or not ended by a line feed"},
      {kGood.substr(0, kGood.size() - 1), "line 7: missing, or not ended by a line feed"},
      {kGood + "extra=1\n", "line 8: nothing may follow the sha256 line"},
      {kGood + "\n", "line 8: nothing may follow the sha256 line"},
      {with("format=1", "format=2"), "line 1: format \"2\" is not 1, the only format known"},
      {with("name=gleaner\nversion=2.8.0-rc.1+b7", "version=2.8.0-rc.1+b7\nname=gleaner"),
       "line 2: expected \"name=\""},
      {with("name=", "name ="), "line 2: expected \"name=\""},
      {with("name=gleaner", "name=gleaner "), "line 2: name \"gleaner \" is not a word"},
      {with("os=linux", "os="), "line 4: os \"\" is not a word"},
      {with("arch=amd64", "arch=amd64\r"), "line 5: arch \"amd64\\r\" is not a word"},
      {with("version=2.8.0-rc.1+b7", "version=v2.8.0"),
       "line 3: version \"v2.8.0\" is not a strict semantic version"},
      {with("version=2.8.0-rc.1+b7", "version=2.8"),
       "line 3: version \"2.8\" is not a strict semantic version"},
      {with("size=1234", "size=0"), "line 6: size \"0\" is not a number of bytes from 1 to 536870912"},
      {with("size=1234", "size=01234"), "line 6: size \"01234\" is not a number"},
      {with("size=1234", "size=+1234"), "line 6: size \"+1234\" is not a number"},
      {with("size=1234", "size=536870913"), "line 6: size \"536870913\" is not a number"},
      {with("size=1234", "size=99999999999999999999"),
       "line 6: size \"99999999999999999999\" is not a number"},
      {with(kDigest, std::string(64, 'A')), "line 7: sha256 \"AAAA"},
      {with(kDigest, std::string(63, 'a')),
       "line 7: sha256 \"" + std::string(63, 'a') + "\" is not 64 lower-case"},
      {kGood + std::string(5000, '#'), "the statement has more than 4096 bytes"},
  };
  for (const Case& c : kCases) {
    Result<ReleaseStatement> s = ParseReleaseStatement(c.text);
    // ASSERT ends the loop at the first text that is wrongly accepted, naming that text.
    ASSERT_FALSE(s.ok()) << c.text;
    EXPECT_TRUE(strings::StartsWith(s.status().message(), c.error)) << s.status().message();
  }
}

// CheckReleaseStatement compares a parsed statement with the running Installation and with the
// version the release list offered. An empty message means the statement fits.
TEST(ReleaseStatementTest, OnlyANewerBuildOfThisProductAndSystemFits) {
  const Installation running{"gleaner", "2.7.0", "linux", "amd64", "/opt/gleaner/gleaner"};
  // A statement for 2.8.0 on linux/amd64 against a running 2.7.0. Each case changes one field of
  // it.
  const ReleaseStatement base{"gleaner", "2.8.0", "linux", "amd64", 10, kDigest};
  struct Case {
    const char* what;
    ReleaseStatement statement;
    std::string offered;
    std::string error;  // empty: it fits
  };
  // Copies base before applying the change, so no two cases share an edit.
  auto edit = [&](auto change) {
    ReleaseStatement s = base;
    change(s);
    return s;
  };
  // Versions compare by semantic order: 2.8.0-beta is newer than 2.7.0, but 2.7.0+rebuilt is not,
  // since build metadata is ignored. Offering 99.0.0 for a 2.6.9 statement fails with the
  // not-newer message rather than the offered one, so newness is checked first. The product name
  // comparison is case-sensitive.
  const Case kCases[] = {
      {"newer", base, "2.8.0", ""},
      {"pre-release of a newer one", edit([](auto& s) { s.version = "2.8.0-beta"; }), "2.8.0-beta", ""},
      {"same", edit([](auto& s) { s.version = "2.7.0"; }), "2.7.0",
       "the statement is for version 2.7.0, which is not newer than the running 2.7.0"},
      {"older, offered higher", edit([](auto& s) { s.version = "2.6.9"; }), "99.0.0",
       "the statement is for version 2.6.9, which is not newer than the running 2.7.0"},
      {"build metadata only", edit([](auto& s) { s.version = "2.7.0+rebuilt"; }), "2.7.0+rebuilt",
       "the statement is for version 2.7.0+rebuilt, which is not newer than the running 2.7.0"},
      {"other than offered", base, "2.9.0", "the statement is for version 2.8.0, not the offered 2.9.0"},
      {"architecture", edit([](auto& s) { s.arch = "arm64"; }), "2.8.0",
       "the statement is for linux/arm64, this build is linux/amd64"},
      {"system", edit([](auto& s) { s.os = "windows"; }), "2.8.0",
       "the statement is for windows/amd64, this build is linux/amd64"},
      {"product", edit([](auto& s) { s.name = "Gleaner"; }), "2.8.0",
       "the statement is for Gleaner, not gleaner"},
  };
  for (const Case& c : kCases) {
    Status fits = CheckReleaseStatement(c.statement, running, c.offered);
    // Comparing whole messages, empty for the cases that fit, checks both the verdict and its
    // exact wording.
    EXPECT_EQ(fits.message(), c.error) << c.what;
  }
}

}  // namespace
}  // namespace gleaner::selfupdate
