/*
 * Checks that CleanPath reduces a path by its text alone. Repeated slashes and . vanish, and ..
 * removes the element before it. A .. stays at the front of a relative path and is dropped at the
 * root, and an empty result becomes ".". JoinPath drops empty elements, joins the rest with
 * slashes and cleans the result; it gives an empty string when nothing remains.
 */
#include "fsutil/paths.h"

#include <gtest/gtest.h>

namespace gleaner::fsutil {
namespace {

TEST(PathsTest, CleanPathResolvesElementsLexically) {
  struct Case {
    const char* path;
    const char* want;
  };
  const Case kCases[] = {
      {"", "."},
      {".", "."},
      {"/", "/"},
      {"//", "/"},
      {"a//b/./c/../d", "a/b/d"},
      {"a/b/", "a/b"},
      {"./a", "a"},
      {"a/..", "."},
      {"../a", "../a"},
      {"../../a/..", "../.."},
      {"a/../../b", "../b"},
      {"/..", "/"},
      {"/../a/../..", "/"},
      {"/home/x/../../etc", "/etc"},
      {"/opt/vorn/./logs//", "/opt/vorn/logs"},
  };
  for (const auto& c : kCases) EXPECT_EQ(CleanPath(c.path), c.want) << '"' << c.path << '"';
}

TEST(PathsTest, JoinPathDropsEmptyElementsAndCleans) {
  EXPECT_EQ(JoinPath({}), "");
  EXPECT_EQ(JoinPath({"", ""}), "");
  EXPECT_EQ(JoinPath({"/opt/vorn", "", "logs"}), "/opt/vorn/logs");
  EXPECT_EQ(JoinPath({"/opt/vorn/", "/logs/"}), "/opt/vorn/logs");
  // work/../other cleans to other, so JoinPath cleans the joined whole, not each element alone.
  EXPECT_EQ(JoinPath({"work", "..", "other"}), "other");
  EXPECT_EQ(JoinPath({"/", "a"}), "/a");
  // A joined element does not escape upwards past the root.
  EXPECT_EQ(JoinPath({"/opt", "../../etc"}), "/etc");
  EXPECT_EQ(JoinPath({"a", "."}), "a");
}

}  // namespace
}  // namespace gleaner::fsutil
