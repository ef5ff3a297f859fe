/*
 * Checks font lookup. Any family name, whatever its case or surrounding spaces, maps to one of
 * three Liberation families, and unknown names fall back to Liberation Sans. Each family and style
 * then resolves to its own installed file, and to a face that is loaded once and shared between
 * calls.
 */
#include "draw/fonts.h"

#include <gtest/gtest.h>

#include "base/strings.h"

namespace gleaner::draw {
namespace {

TEST(FontsTest, FamiliesResolveToLiberationWhateverTheCase) {
  struct Case {
    const char* family;
    const char* want;
  } cases[] = {
      {"Arial", "Liberation Sans"},     {"arial", "Liberation Sans"},
      {"ARIAL", "Liberation Sans"},     {"Helvetica", "Liberation Sans"},
      {"", "Liberation Sans"},          {"Comic Sans", "Liberation Sans"},
      {"courier", "Liberation Mono"},   {"Courier New", "Liberation Mono"},
      {" Courier ", "Liberation Mono"}, {"monospace", "Liberation Mono"},
      {"Times", "Liberation Serif"},    {"liberation serif", "Liberation Serif"},
  };
  // The empty name and unknown names such as "Comic Sans" must give Liberation Sans.
  for (const auto& c : cases) EXPECT_EQ(LiberationFamily(c.family), c.want) << c.family;
}

TEST(FontsTest, EachStyleHasItsOwnInstalledFile) {
  struct Case {
    const char* family;
    const char* style;
    const char* file;
  } cases[] = {
      {"Arial", "", "LiberationSans-Regular"},      {"Arial", "B", "LiberationSans-Bold"},
      {"Arial", "I", "LiberationSans-Italic"},      {"Arial", "BI", "LiberationSans-BoldItalic"},
      {"arial", "ib", "LiberationSans-BoldItalic"}, {"courier", "", "LiberationMono-Regular"},
      {"courier", "B", "LiberationMono-Bold"},
  };
  // Style letters are read in either order and either case, so "ib" selects the same file as "BI".
  for (const auto& c : cases) {
    auto file = FontFile(c.family, c.style);
    ASSERT_TRUE(file.ok()) << file.status().message();
    EXPECT_TRUE(strings::Contains(*file, c.file)) << *file;
    auto face = FontFace(c.family, c.style);
    ASSERT_TRUE(face.ok());
    EXPECT_EQ(*face, *FontFace(c.family, c.style));  // resolved once, shared
  }
}

}  // namespace
}  // namespace gleaner::draw
