/*
 * Tests MatchWildcard, where * matches any run of characters including none, ? matches exactly one
 * character, and the whole name must match. It also tests MatchingNames, which lists the names in
 * a folder that match a pattern, sorted and including folders, and gives an empty list for a
 * missing folder.
 */
#include "fsutil/wildcard.h"

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

namespace gleaner::fsutil {
namespace {

TEST(WildcardTest, Match) {
  struct Case {
    const char* pattern;
    const char* name;
    bool want;
  };
  const Case kCases[] = {
      {"vorn-agent-api-*.jar", "vorn-agent-api-2.4.5.jar", true},
      {"vorn-agent-api-*.jar", "vorn-agent-api-.jar", true},
      {"vorn-agent-api-*.jar", "vorn-agent-api-2.4.5.jar.bak", false},
      {"vorn-agent-api-*.jar", "x-vorn-agent-api-2.jar", false},
      {"*-anchor.txt", "orders-api-anchor.txt", true},
      {"vorn-agent.yml", "vorn-agent.yml", true},
      {"vorn-agent.yml", "vorn-agent.yaml", false},
      {"a?c", "abc", true},
      {"a?c", "ac", false},
      {"*", "", true},
      {"", "", true},
      {"", "a", false},
      {"**a*b", "xxaxxb", true},
  };
  // Consecutive stars act as one, and an empty pattern matches only the empty name.
  for (const auto& c : kCases) {
    EXPECT_EQ(MatchWildcard(c.pattern, c.name), c.want) << c.pattern << " " << c.name;
  }
}

TEST(WildcardTest, MatchingNamesAreSorted) {
  testing::TempDir dir;
  dir.Write("lib/vorn-agent-api-2.5.0.jar", "");
  dir.Write("lib/vorn-agent-api-2.4.5.jar", "");
  dir.Write("lib/other.jar", "");
  dir.Write("lib/vorn-agent-api-folder.jar/inside", "");
  // The folder vorn-agent-api-folder.jar matches too, so matching goes by name alone, not by the
  // kind of entry.
  EXPECT_EQ(MatchingNames((dir.path() / "lib").string(), "vorn-agent-api-*.jar"),
            (std::vector<std::string>{"vorn-agent-api-2.4.5.jar", "vorn-agent-api-2.5.0.jar",
                                      "vorn-agent-api-folder.jar"}));
  EXPECT_TRUE(MatchingNames((dir.path() / "missing").string(), "*").empty());
}

}  // namespace
}  // namespace gleaner::fsutil
