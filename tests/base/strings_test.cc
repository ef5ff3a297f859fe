#include "base/strings.h"

#include <gtest/gtest.h>

namespace gleaner::strings {
namespace {

TEST(StringsTest, MapLinesKeepsLineEnds) {
  auto upper = [](std::string_view line) { return "<" + std::string(line) + ">"; };
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"a\nb\n", "<a>\n<b>\n"}, {"a\nb", "<a>\n<b>"}, {"\n\n", "<>\n<>\n"}, {"", ""}, {"x\r\n", "<x\r>\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(MapLines(c.in, upper), c.want) << c.in;
}

}  // namespace
}  // namespace gleaner::strings
