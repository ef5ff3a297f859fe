#include "base/semver.h"

#include <gtest/gtest.h>

namespace gleaner::semver {
namespace {

TEST(SemVerTest, Validity) {
  struct Case {
    const char* text;
    bool valid;
  };
  const Case kCases[] = {
      {"1.2.3", true},
      {"1.2", true},
      {"4", true},
      {"0", true},
      {"0.0.0", true},
      {"1.0.0-SNAPSHOT", true},
      {"1.0.0-rc.1+build.5", true},
      {"1.0.0+20130313144700", true},
      {"1.0.0-x-y.0a", true},
      {"1.0.0+001", true},  // build identifiers may have leading zeros
      {"123456789012345678901234567890.1.2", true},
      {"1.0.0.1", false},
      {"01.2.3", false},
      {"1.02.3", false},
      {"1.2.03", false},
      {"2.1.0.Final", false},
      {"v1.2.3", false},  // the "v" is put in front by the reader
      {"", false},
      {"1.", false},
      {"1.2.", false},
      {".1", false},
      {"1.2-rc1", false},
      {"1-rc1", false},
      {"1.2+build", false},
      {"1.0.0-", false},
      {"1.0.0+", false},
      {"1.0.0-01", false},
      {"1.0.0-a..b", false},
      {"1.0.0-a_b", false},
      {"1.0.0 ", false},
      {" 1.0.0", false},
      {"${connector.version}", false},
      {"-1.0.0", false},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(IsValid(c.text), c.valid) << c.text;
  }
}

TEST(SemVerTest, ShorthandFillsZeros) {
  auto v = Parse("4");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->major, "4");
  EXPECT_EQ(v->minor, "0");
  EXPECT_EQ(v->patch, "0");
  auto w = Parse("1.0.0-rc.1+b.7");
  ASSERT_TRUE(w);
  EXPECT_EQ(w->prerelease, (std::vector<std::string>{"rc", "1"}));
  EXPECT_EQ(w->build, "b.7");
}

TEST(SemVerTest, Precedence) {
  struct Case {
    const char* a;
    const char* b;
    int want;  // sign of Compare(a, b)
  };
  const Case kCases[] = {
      {"1.10.0", "1.9.0", 1},
      {"2.0.0", "2.0.0-rc1", 1},
      {"1.9.9", "2.0.0", -1},
      {"1.2", "1.2.0", 0},
      {"4", "4.0.0", 0},
      {"1.0.0+build.1", "1.0.0+build.2", 0},
      {"1.0.0-alpha", "1.0.0-alpha.1", -1},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},
      {"1.0.0-alpha.beta", "1.0.0-beta", -1},
      {"1.0.0-beta", "1.0.0-beta.2", -1},
      {"1.0.0-beta.2", "1.0.0-beta.11", -1},
      {"1.0.0-beta.11", "1.0.0-rc.1", -1},
      {"1.0.0-rc.1", "1.0.0", -1},
      {"1.0.0-SNAPSHOT", "1.0.0-RC1", 1},  // ASCII order: 'S' after 'R'
      {"99999999999999999999.0.0", "9999999999999999999.0.0", 1},
      {"1.0.0", "not-a-version", 1},
      {"2.1.0.Final", "0.0.1", -1},
      {"garbage", "other garbage", 0},
  };
  auto sign = [](int x) { return x < 0 ? -1 : (x > 0 ? 1 : 0); };
  for (const auto& c : kCases) {
    EXPECT_EQ(sign(Compare(c.a, c.b)), c.want) << c.a << " vs " << c.b;
    EXPECT_EQ(sign(Compare(c.b, c.a)), -c.want) << c.b << " vs " << c.a;
  }
}

TEST(SemVerTest, StrictFormNeedsThreeParts) {
  struct Case {
    const char* text;
    bool valid;
  };
  const Case kCases[] = {
      {"2.7.0", true},        {"2.8.0-beta", true}, {"1.0.0-rc.1+build.5", true},
      {"1.0.0+a.b", true},    {"2.7", false},       {"2", false},
      {"v2.7.0", false},      {"2.7.0.1", false},   {"2.7-rc.1.0", false},
      {"02.7.0", false},      {"2.7.0-", false},    {"", false},
      {"2.7.0-rc.01", false}, {" 2.7.0", false},
  };
  for (const auto& c : kCases) EXPECT_EQ(ParseStrict(c.text).has_value(), c.valid) << c.text;
}

}  // namespace
}  // namespace gleaner::semver
