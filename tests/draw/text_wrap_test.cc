#include "draw/text_wrap.h"

#include <gtest/gtest.h>

namespace gleaner::draw {
namespace {

// Every character one unit wide, so that widths are character counts.
double count(std::string_view text) {
  double n = 0;
  for (size_t i = 0; i < text.size(); i += Utf8CharLength(text, i)) ++n;
  return n;
}

TEST(WrapTextTest, Cases) {
  using Lines = std::vector<std::string>;
  struct Case {
    std::string text;
    double width;
    Lines want;
  } cases[] = {
      {"", 10, {""}},
      {"   ", 10, {""}},
      {"short", 10, {"short"}},
      {"exactly 10", 10, {"exactly 10"}},
      {"the quick brown fox jumps", 10, {"the quick", "brown fox", "jumps"}},
      {"two  spaces kept inside", 12, {"two  spaces", "kept inside"}},
      {"trailing   ", 10, {"trailing"}},
      {"    indented line of text", 14, {"    indented", "line of text"}},
      // A long word breaks between characters and the rest of it continues the next line.
      {"abcdefghijklmnopqrstuvwxy", 10, {"abcdefghij", "klmnopqrst", "uvwxy"}},
      {"see abcdefghijklmnop end", 10, {"see", "abcdefghij", "klmnop end"}},
      // Multibyte characters are never split.
      {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 2, {"\xC3\xA9\xC3\xA9", "\xC3\xA9\xC3\xA9", "\xC3\xA9"}},
      // A character wider than the line still moves on, one per line.
      {"abc", 0.5, {"a", "b", "c"}},
  };
  for (const auto& c : cases) EXPECT_EQ(WrapText(c.text, c.width, count), c.want) << c.text;
}

TEST(WrapTextTest, NoLineIsWiderThanTheWidthAndNothingIsLost) {
  std::string text;
  for (int i = 0; i < 300; ++i) text += std::string(static_cast<size_t>(i % 23), 'x') + " ";
  auto lines = WrapText(text, 17, count);
  std::string joined;
  for (const auto& line : lines) {
    EXPECT_LE(count(line), 17) << line;
    joined += line;
  }
  std::string letters;
  for (char c : text)
    if (c != ' ') letters += c;
  std::string joined_letters;
  for (char c : joined)
    if (c != ' ') joined_letters += c;
  EXPECT_EQ(joined_letters, letters);
}

}  // namespace
}  // namespace gleaner::draw
