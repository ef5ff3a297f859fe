/*
 * Tests choosing a release from the service list, decoding that list from JSON, and judging
 * release paths. SelectRelease walks the list in order and returns the first entry whose name, OS
 * and arch equal the Code's exactly and whose strict semantic version is above the running one. It
 * returns an error only when the running version must be parsed and cannot be; otherwise it
 * returns an optional that may be empty. ParseReleases turns the service's JSON array into Release
 * records, and IsSafeReleasePath accepts or refuses a path value.
 */
#include "selfupdate/release.h"

#include <gtest/gtest.h>

#include "base/strings.h"
#include "testing/log_capture.h"

namespace gleaner::selfupdate {
namespace {

// The defaults match linuxCode, so each case changes only what it tests. The path is built from
// the version.
Release rel(const char* version, const char* os = "linux", const char* arch = "amd64",
            const char* name = "gleaner") {
  Release r;
  r.Version = version;
  r.OS = os;
  r.Arch = arch;
  r.Name = name;
  r.Path = std::string("/files/") + version;
  return r;
}

// Sets only Product, OS and Arch, the identity that a release must match.
Code linuxCode() {
  Code c;
  c.Product = "gleaner";
  c.OS = "linux";
  c.Arch = "amd64";
  return c;
}

TEST(SelectReleaseTest, TheFirstQualifyingReleaseWins) {
  struct Case {
    const char* what;
    std::vector<Release> releases;
    const char* running;
    const char* want;  // version chosen; "" for none
  };
  // 2.10.0 beats 2.9.0 because the parts compare as numbers. 2.8.0-beta lies below 2.8.0 but above
  // 2.7.0, and a running 2.8.0-rc.1 lies below 2.8.0. Releases whose version does not parse, such
  // as v2.9.0 or 2.9, are passed over. An empty list gives no release even with a bad running
  // version, which fails only when a release is listed.
  const Case kCases[] = {
      {"first qualifying, not the highest", {rel("2.8.0"), rel("2.9.0")}, "2.7.0", "2.8.0"},
      {"older ones passed over", {rel("2.6.0"), rel("2.7.0"), rel("2.9.0")}, "2.7.0", "2.9.0"},
      {"equal version", {rel("2.7.0")}, "2.7.0", ""},
      {"build metadata plays no part", {rel("2.7.0+build.9")}, "2.7.0", ""},
      {"pre-release below its release", {rel("2.8.0-beta")}, "2.8.0", ""},
      {"pre-release above the last release", {rel("2.8.0-beta")}, "2.7.0", "2.8.0-beta"},
      {"running pre-release", {rel("2.8.0")}, "2.8.0-rc.1", "2.8.0"},
      {"numeric, not text, order", {rel("2.10.0")}, "2.9.0", "2.10.0"},
      {"foreign OS", {rel("9.0.0", "windows"), rel("2.8.0")}, "2.7.0", "2.8.0"},
      {"foreign arch", {rel("9.0.0", "linux", "arm64")}, "2.7.0", ""},
      {"foreign product", {rel("9.0.0", "linux", "amd64", "gleaner-pro")}, "2.7.0", ""},
      {"case counts", {rel("9.0.0", "Linux"), rel("9.0.0", "linux", "AMD64")}, "2.7.0", ""},
      {"bad release version skipped", {rel("v2.9.0"), rel("2.9"), rel("2.8.0")}, "2.7.0", "2.8.0"},
      {"empty list", {}, "2.7.0", ""},
      {"empty list, bad running version", {}, "v2.7.0", ""},
  };
  for (const auto& c : kCases) {
    auto chosen = SelectRelease(c.releases, c.running, linuxCode());
    ASSERT_TRUE(chosen.ok()) << c.what << ": " << chosen.status().message();
    // Shows an empty optional as an empty version, so both outcomes are compared in one
    // expression.
    EXPECT_EQ(chosen->has_value() ? (*chosen)->Version : "", c.want) << c.what;
  }
}

TEST(SelectReleaseTest, ARunningVersionThatIsNotSemanticFails) {
  // Each lacks the plain MAJOR.MINOR.PATCH form: one has a v prefix, one has two parts, one has
  // four, and one is empty.
  for (const char* running : {"v2.7.0", "2.7", "2.7.0.1", ""}) {
    auto chosen = SelectRelease({rel("2.8.0")}, running, linuxCode());
    ASSERT_FALSE(chosen.ok()) << running;
    EXPECT_TRUE(strings::StartsWith(chosen.status().message(), std::string("error making version from ") +
                                                                   running + ", not a MAJOR.MINOR.PATCH"))
        << chosen.status().message();
  }
}

TEST(SelectReleaseTest, ABadReleaseVersionIsLoggedAtDebugLevel) {
  testing::LogCapture logs;
  // A bad release version is no error for the caller. It is skipped and logged at debug level,
  // tagged DEBU.
  auto chosen = SelectRelease({rel("2.9")}, "2.7.0", linuxCode());
  ASSERT_TRUE(chosen.ok());
  EXPECT_FALSE(chosen->has_value());
  EXPECT_TRUE(logs.Contains("DEBU")) << logs.Text();
  EXPECT_TRUE(logs.Contains("error making version from 2.9, ")) << logs.Text();
}

TEST(ParseReleasesTest, DecodesTheServiceList) {
  // Unknown keys such as extra are ignored, a null element becomes an empty Release, a null
  // version reads as empty, and URL stays empty when the key is absent. A top-level null reads as
  // an empty list.
  auto list = ParseReleases(R"([{"version":"2.8.0","arch":"amd64","os":"linux","name":"gleaner",
      "path":"/files/g","size":123,"changelog":"Fixes.","extra":{"a":1}}, null, {"version":null}])");
  ASSERT_TRUE(list.ok()) << list.status().message();
  ASSERT_EQ(list->size(), 3u);
  const Release& r = (*list)[0];
  EXPECT_EQ(r.Version, "2.8.0");
  EXPECT_EQ(r.Arch, "amd64");
  EXPECT_EQ(r.OS, "linux");
  EXPECT_EQ(r.Name, "gleaner");
  EXPECT_EQ(r.Path, "/files/g");
  EXPECT_EQ(r.Size, 123);
  EXPECT_EQ(r.Changelog, "Fixes.");
  EXPECT_EQ(r.URL, "");
  EXPECT_EQ((*list)[1].Version, "");
  auto empty = ParseReleases("null");
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());

  // Refused: empty text, an object instead of an array, a number as an element, a fractional size,
  // 2^64-1 as a size, a number as the version, and text after the array.
  for (const char* bad : {"", "{}", "[1]", R"([{"size":1.5}])", R"([{"size":18446744073709551615}])",
                          R"([{"version":2}])", "[{}] x"}) {
    EXPECT_FALSE(ParseReleases(bad).ok()) << bad;
  }
}

TEST(ReleasePathTest, OnlyPlainPathsOnTheServiceAreSafe) {
  // Accepted paths start with one slash and hold only plain segments. Dots inside a name, as in
  // d..e, are allowed.
  for (const char* good : {"/files/gleaner-2.8.0", "/a/b.c/d..e", "/x"}) {
    EXPECT_TRUE(IsSafeReleasePath(good)) << good;
  }
  // Refused: empty text, the bare root, relative paths, a leading double slash, any . or ..
  // segment, a backslash, control characters including DEL, and an @ at the start of the path.
  for (const char* bad : {"", "/", "files/x", "//evil.invalid/x", "/../x", "/a/../../x", "/a/..", "/a/./b",
                          "/a\\b", "/@evil.invalid", "/a\nb", "/a\tb", "/a\x7f", "@evil.invalid/x"}) {
    EXPECT_FALSE(IsSafeReleasePath(bad)) << bad;
  }
}

}  // namespace
}  // namespace gleaner::selfupdate
